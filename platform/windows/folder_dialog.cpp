#include "platform/windows/folder_dialog.hpp"

#include <windows.h>
// After windows.h, which these need.
#include <shlobj.h>
#include <shobjidl.h>

#include <thread>

#include "platform/pickers.hpp"
#include "platform/windows/utf16.hpp"

namespace kx::platform::windows {

namespace {

constexpr const char* kUnavailable = "folder dialog unavailable";
constexpr const char* kNotAFolder = "that place is not a folder on this PC";

// Releases a COM interface on every way out.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

struct Answer {
  bool shown = false;
  std::expected<std::string, std::string> folder;
};

Answer fileDialog(const std::wstring& title, const std::wstring& start) {
  Com<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p))))
    return {};
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options)) ||
      FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST)))
    return {};
  dialog->SetTitle(title.c_str());
  if (!start.empty()) {
    Com<IShellItem> folder;
    if (SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&folder.p))))
      dialog->SetFolder(folder.p);
  }
  const HRESULT shown = dialog->Show(nullptr);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {true, std::string()};
  if (FAILED(shown)) return {};
  Com<IShellItem> chosen;
  PWSTR path = nullptr;
  if (FAILED(dialog->GetResult(&chosen.p)) || FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path)
    return {true, std::unexpected(kNotAFolder)};
  std::string out = fromUtf16(path);
  ::CoTaskMemFree(path);
  return {true, std::move(out)};
}

// The older dialog, for systems where the file dialog cannot be made (it has no start
// folder without a callback, and needs none: it opens where it was last left).
Answer browseDialog(const std::wstring& title) {
  BROWSEINFOW info{};
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
  if (chosen == nullptr) return {true, std::string()};
  // Paths longer than MAX_PATH come back through the extended call.
  std::wstring path(32768, L'\0');
  const bool ok = ::SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
  ::CoTaskMemFree(chosen);
  if (!ok) return {true, std::unexpected(kNotAFolder)};
  path.resize(std::char_traits<wchar_t>::length(path.c_str()));
  return {true, fromUtf16(path)};
}

}  // namespace

std::expected<std::string, std::string> pickSaveFolder(const std::string& start) {
  const std::wstring title = toUtf16Shown(kFolderPickerTitle);
  const std::wstring startWide = toUtf16(start).value_or(std::wstring());
  Answer answer;
  // Shell dialogs want a single-threaded apartment, which the calling thread may already
  // have set up otherwise: the dialog gets a thread of its own.
  std::thread([&] {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(init)) return;
    answer = fileDialog(title, startWide);
    if (!answer.shown) answer = browseDialog(title);
    ::CoUninitialize();
  }).join();
  if (!answer.shown) return std::unexpected(kUnavailable);
  return answer.folder;
}

}  // namespace kx::platform::windows
