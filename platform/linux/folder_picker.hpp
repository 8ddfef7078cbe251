// The PC's folder picker on a Linux desktop, behind the host's PickFolder option: zenity
// when installed, else kdialog, started without a shell (the start folder is one argument
// and can never become an option or a command).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kx::platform {

// start folder → chosen folder. An empty folder without error means the person
// cancelled; the error texts are "folder dialog unavailable" (the program could not be
// started), "folder dialog failed" (it ended abnormally), "no folder" (it reported
// success but named nothing) and "that place is not a folder on this PC" (not an
// absolute path). Blocks until the dialog closes: call it off the I/O threads.
using FolderPicker = std::function<std::expected<std::string, std::string>(const std::string& start)>;

inline constexpr const char* kFolderPickerTitle = "Choose where received files are saved";

// The picker of this session, or an empty function when there is no graphical session
// (neither DISPLAY nor WAYLAND_DISPLAY set) or neither program is on PATH. Looked up once.
FolderPicker findFolderPicker();

enum class PickerKind { zenity, kdialog };

// The argument vector that runs `program` as a folder picker opening at `start` (left
// out when it is not an absolute path).
std::vector<std::string> folderPickerArgs(PickerKind kind, const std::string& program, const std::string& start);

// The picker's answer from its exit status (0 chosen, 1 cancelled) and standard output
// (the folder and a line end).
std::expected<std::string, std::string> folderFromPicker(int status, const std::string& output);

}  // namespace kx::platform
