#include "platform/linux/tool_clipboard.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/programs.hpp"

namespace kx::platform {

namespace {

using Argv = std::vector<std::string>;

// What the tools print on standard error (with a failing exit status) when the clipboard
// is empty or has nothing as text: an answer of "", not a failure.
constexpr std::array<std::string_view, 4> kNoTextMessages = {
    "not available",      // xclip: "Error: target UTF8_STRING not available"
    "No selection",       // wl-paste: nothing copied
    "Nothing is copied",  // wl-paste, other versions
    "No suitable type",   // wl-paste: nothing offered as text
};

Argv readArgv(const ClipTools& t) {
  switch (t.tool) {
    case ClipTool::WlClipboard:
      // "text" lets wl-paste pick the best textual type on offer.
      return {t.paste, "--no-newline", "--type", "text"};
    case ClipTool::Xclip: return {t.paste, "-selection", "clipboard", "-o", "-t", "UTF8_STRING"};
    case ClipTool::Xsel: break;
  }
  return {t.paste, "--clipboard", "--output"};
}

Argv writeArgv(const ClipTools& t) {
  switch (t.tool) {
    case ClipTool::WlClipboard:
      // Named, because wl-copy would otherwise guess a type from the content (a text that
      // looks like HTML would go out as text/html only).
      return {t.copy, "--type", "text/plain;charset=utf-8"};
    case ClipTool::Xclip: return {t.copy, "-selection", "clipboard", "-i"};
    case ClipTool::Xsel: break;
  }
  return {t.copy, "--clipboard", "--input"};
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string firstLine(const std::string& text) {
  const auto end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

std::string failure(const std::string& program, const ToolRun& run) {
  const std::string said = firstLine(run.errors);
  if (!said.empty()) return baseName(program) + " failed: " + said;
  return baseName(program) + " failed with exit status " + std::to_string(run.status);
}

// Cuts a text that ran into the cap back to its last whole UTF-8 character.
void dropBrokenTail(std::string& text) {
  std::size_t lead = text.size();
  int back = 0;
  while (lead > 0 && back < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead, ++back;
  if (lead == 0) return;
  const auto c = static_cast<unsigned char>(text[lead - 1]);
  const std::size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (text.size() - (lead - 1) < want) text.resize(lead - 1);
}

class ToolClipboard final : public Clipboard {
 public:
  ToolClipboard(ClipTools tools, ToolClipboardOptions options)
      : tools_(std::move(tools)), options_(std::move(options)) {
    if (tools_.tool == ClipTool::WlClipboard) startWatch();
  }
  ~ToolClipboard() override { stopWatch(); }
  ToolClipboard(const ToolClipboard&) = delete;
  ToolClipboard& operator=(const ToolClipboard&) = delete;

  std::expected<std::string, std::string> Read() override {
    std::lock_guard lock(mu_);
    noteWatch();
    std::optional<std::string> mark;
    if (tools_.tool == ClipTool::Xclip) {
      auto asked = readMark();
      if (!asked) return std::unexpected(asked.error());
      mark = *asked;
      if (mark && mark_ && cached_ && *mark == *mark_) return *cached_;
    } else if (watch_.pid > 0 && cached_ && !dirty_) {
      return *cached_;
    }
    auto text = readText();
    if (!text) return text;
    cached_ = *text;
    mark_ = mark;
    dirty_ = false;
    return text;
  }

  std::expected<void, std::string> Write(const std::string& text) override {
    if (text.find('\0') != std::string::npos)
      return std::unexpected(std::string("a text with a NUL character cannot go on the clipboard"));
    std::lock_guard lock(mu_);
    const Argv argv = writeArgv(tools_);
    auto run = runWithInput(argv, text, limits(4096));
    if (!run) return std::unexpected(run.error());
    if (run->status != 0) return std::unexpected(failure(argv[0], *run));
    settle(text);
    return {};
  }

 private:
  ToolLimits limits(std::size_t maxOutput) const {
    ToolLimits l;
    l.deadline = options_.deadline;
    l.maxOutput = maxOutput;
    return l;
  }

  // The whole text, by the rules of Read. mu_ held.
  std::expected<std::string, std::string> readText() {
    const Argv argv = readArgv(tools_);
    // One byte more than is kept tells an overlong text from one that fits exactly.
    auto run = runWithInput(argv, {}, limits(options_.maxText + 1));
    if (!run) return std::unexpected(run.error());
    if (run->status != 0 && !run->cut) {
      for (std::string_view m : kNoTextMessages)
        if (run->errors.find(m) != std::string::npos) return std::string();
      return std::unexpected(failure(argv[0], *run));
    }
    return asRead(std::move(run->output));
  }

  // A text as Read gives it: up to the first NUL character and at most maxText bytes, cut
  // back to a whole character.
  std::string asRead(std::string text) const {
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    if (text.size() > options_.maxText) {
      text.resize(options_.maxText);
      dropBrokenTail(text);
    }
    return text;
  }

  // xclip's change mark: the owner's TIMESTAMP target, printed as a number. An xclip that
  // owns the selection answers every target with its text, which serves as well (the same
  // answer means the same text); a refusal, an answer that does not fit in 64 bytes, an
  // empty one or "0" (an owner that does not keep its time) is no mark. Fails only when
  // xclip could not run or did not finish: reading the text would only wait as long again.
  // mu_ held.
  std::expected<std::optional<std::string>, std::string> readMark() {
    auto run = runWithInput({tools_.paste, "-selection", "clipboard", "-o", "-t", "TIMESTAMP"}, {}, limits(64));
    if (!run) return std::unexpected(run.error());
    if (run->status != 0 || run->cut || run->output.empty() || run->output == "0") return std::nullopt;
    return std::optional<std::string>(std::move(run->output));
  }

  // After a write, waits (briefly) until reading gives the written text back, and keeps what
  // marks that state. Lines of the watcher are taken before each read: they stand for
  // changes the read already sees. mu_ held.
  void settle(const std::string& written) {
    const std::string text = asRead(written);
    for (int i = 0; i < options_.settleTries; ++i) {
      if (i > 0) std::this_thread::sleep_for(options_.settleStep);
      noteWatch();
      std::expected<std::optional<std::string>, std::string> mark;
      if (tools_.tool == ClipTool::Xclip) mark = readMark();
      auto now = mark ? readText() : std::unexpected(mark.error());
      if (!now) break;  // a failing read would only fail again, a deadline each time
      if (*now == text) {
        cached_ = text;
        mark_ = std::move(*mark);
        dirty_ = false;
        return;
      }
    }
    // Not visible yet: the next Read still answers with the text while nothing else moved.
    cached_ = text;
  }

  void startWatch() {
    // wc reads what wl-paste hands it (so the owner's write is not cut off) and prints one
    // line per change.
    auto child = spawnChildReading({tools_.paste, "--watch", "wc", "-c"});
    if (child) watch_ = *child;
    else switchToFallback();
  }

  void stopWatch() {
    if (watch_.fd >= 0) ::close(watch_.fd);
    if (watch_.pid > 0) endChild(watch_.pid);
    watch_ = ChildOutput{};
  }

  // Takes the watcher's lines: any line marks the clipboard as changed; its end means it
  // cannot watch, and the fallback takes over. mu_ held.
  void noteWatch() {
    if (watch_.fd < 0) return;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(watch_.fd, buf, sizeof buf);
      if (n > 0) {
        dirty_ = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      stopWatch();
      switchToFallback();
      return;
    }
  }

  void switchToFallback() {
    if (options_.fallback) tools_ = *std::exchange(options_.fallback, std::nullopt);
    cached_.reset();
    mark_.reset();
    dirty_ = true;
  }

  std::mutex mu_;
  // All below guarded by mu_.
  ClipTools tools_;
  ToolClipboardOptions options_;
  ChildOutput watch_;                  // the Wayland watcher, while it runs
  bool dirty_ = true;                  // the watcher saw a change since the last read
  std::optional<std::string> cached_;  // the text of the last read or write
  std::optional<std::string> mark_;    // xclip's mark when cached_ was read
};

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

ClipSession ClipSession::current() { return ClipSession{envOr("WAYLAND_DISPLAY"), envOr("DISPLAY"), envOr("PATH")}; }

std::optional<ClipTools> findX11ClipTools(const ClipSession& session) {
  if (session.display.empty()) return std::nullopt;
  if (auto xclip = findProgram("xclip", session.path); !xclip.empty()) return ClipTools{ClipTool::Xclip, xclip, xclip};
  if (auto xsel = findProgram("xsel", session.path); !xsel.empty()) return ClipTools{ClipTool::Xsel, xsel, xsel};
  return std::nullopt;
}

std::optional<ClipTools> findClipTools(const ClipSession& session) {
  if (!session.waylandDisplay.empty()) {
    auto paste = findProgram("wl-paste", session.path);
    auto copy = findProgram("wl-copy", session.path);
    if (!paste.empty() && !copy.empty()) return ClipTools{ClipTool::WlClipboard, paste, copy};
  }
  return findX11ClipTools(session);
}

std::shared_ptr<Clipboard> makeToolClipboard(ClipTools tools, ToolClipboardOptions options) {
  return std::make_shared<ToolClipboard>(std::move(tools), std::move(options));
}

}  // namespace kx::platform
