// Which clipboard the host gets on Linux.
#include "platform/clipboard.hpp"
#include "platform/file_clipboard.hpp"
#include "platform/linux/tool_clipboard.hpp"

namespace kx::platform {

// A clip file wins even when noClipboard is set. Null means the host runs without a clipboard. X11
// tools are looked up as a fallback only when the chosen tool is wl-clipboard.
std::shared_ptr<Clipboard> makeClipboard(const std::string& clipFile, bool noClipboard) {
  if (!clipFile.empty()) return makeFileClipboard(clipFile);
  if (noClipboard) return nullptr;
  const ClipSession session = ClipSession::current();
  auto tools = findClipTools(session);
  if (!tools) return nullptr;
  ToolClipboardOptions options;
  if (tools->tool == ClipTool::WlClipboard) options.fallback = findX11ClipTools(session);
  return makeToolClipboard(std::move(*tools), std::move(options));
}

}  // namespace kx::platform
