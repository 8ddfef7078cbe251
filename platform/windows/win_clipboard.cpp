#include "platform/windows/win_clipboard.hpp"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows/utf16.hpp"

namespace kx::platform::windows {

namespace {

constexpr int kOpenTries = 10;
constexpr std::chrono::milliseconds kOpenPause{20};
constexpr std::size_t kMaxUnits = std::size_t{4} << 20;

// Another program may hold the clipboard for a moment (it is one for the whole session).
bool openClip() {
  for (int i = 0; i < kOpenTries; ++i) {
    if (::OpenClipboard(nullptr)) return true;
    std::this_thread::sleep_for(kOpenPause);
  }
  return false;
}

// Closes the clipboard when the scope ends, whichever way it ends.
struct ClipboardOpen {
  ClipboardOpen(const ClipboardOpen&) = delete;
  ClipboardOpen& operator=(const ClipboardOpen&) = delete;
  ClipboardOpen() = default;
  ~ClipboardOpen() { ::CloseClipboard(); }
};

class WinClipboard final : public Clipboard {
 public:
  std::expected<std::string, std::string> Read() override {
    std::lock_guard lock(mu_);
    const DWORD now = ::GetClipboardSequenceNumber();
    if (now != 0 && now == seq_) return last_;
    seq_ = now;
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) {
      last_.clear();
      return std::string();
    }
    if (!openClip()) return std::unexpected("clipboard busy");
    ClipboardOpen open;
    HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
    if (!data) return std::string();
    const auto* units = static_cast<const wchar_t*>(::GlobalLock(data));
    if (!units) return std::unexpected("lock failed");
    // The block may be larger than its text, and a broken writer may leave no terminator
    // inside it: never read past either.
    std::size_t count = 0;
    const std::size_t room = ::GlobalSize(data) / sizeof(wchar_t);
    while (count < room && count < kMaxUnits && units[count] != L'\0') ++count;
    last_ = fromUtf16(std::wstring_view(units, count));
    ::GlobalUnlock(data);
    return last_;
  }

  std::expected<void, std::string> Write(const std::string& text) override {
    if (text.find('\0') != std::string::npos) return std::unexpected("text holds a zero character");
    auto units = toUtf16(text);
    if (!units) return std::unexpected(units.error());
    std::lock_guard lock(mu_);
    if (!openClip()) return std::unexpected("clipboard busy");
    ClipboardOpen open;
    ::EmptyClipboard();
    const std::size_t bytes = (units->size() + 1) * sizeof(wchar_t);
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block) return std::unexpected("alloc failed");
    void* at = ::GlobalLock(block);
    if (!at) {
      ::GlobalFree(block);
      return std::unexpected("lock failed");
    }
    std::memcpy(at, units->c_str(), bytes);
    ::GlobalUnlock(block);
    if (!::SetClipboardData(CF_UNICODETEXT, block)) {
      ::GlobalFree(block);
      return std::unexpected("set failed");
    }
    return {};  // the block belongs to the system now
  }

 private:
  std::mutex mu_;
  DWORD seq_ = 0;
  std::string last_;
};

}  // namespace

std::shared_ptr<Clipboard> makeWinClipboard() { return std::make_shared<WinClipboard>(); }

}  // namespace kx::platform::windows
