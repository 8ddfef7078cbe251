// The host's pickers and firewall line on Windows (platform/pickers.hpp).
#include "platform/pickers.hpp"
#include "platform/windows/folder_dialog.hpp"
#include "platform/windows/pickers.hpp"

namespace kx::platform {

FolderPicker findFolderPicker() { return windows::pickSaveFolder; }

std::expected<std::vector<std::string>, std::string> pickFiles(const std::string& mode) {
  return windows::pickFiles(mode);
}

// Windows Defender Firewall asks the person itself, the first time the program listens
// for the network: there is nothing to add.
std::string firewallHint(int, const std::string&) { return {}; }

}  // namespace kx::platform
