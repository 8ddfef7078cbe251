// Which clipboard the host gets on Windows: the system's own, or a file standing for it.
#include "platform/clipboard.hpp"
#include "platform/file_clipboard.hpp"
#include "platform/windows/win_clipboard.hpp"

namespace kx::platform {

std::shared_ptr<Clipboard> makeClipboard(const std::string& clipFile, bool noClipboard) {
  if (!clipFile.empty()) return makeFileClipboard(clipFile);
  if (noClipboard) return nullptr;
  return windows::makeWinClipboard();
}

}  // namespace kx::platform
