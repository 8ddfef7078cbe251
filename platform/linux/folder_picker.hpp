// The PC's folder picker on a Linux desktop, behind the host's PickFolder option: zenity
// when installed, else kdialog, started without a shell (the start folder is one argument
// and can never become an option or a command).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/pickers.hpp"

namespace kx::platform {

// findFolderPicker (pickers.hpp) gives an empty function when there is no graphical
// session (neither DISPLAY nor WAYLAND_DISPLAY set) or neither program is on PATH. The
// picker's error texts are "folder dialog unavailable" (the program could not be
// started), "folder dialog failed" (it ended abnormally), "no folder" (it reported
// success but named nothing) and "that place is not a folder on this PC" (not an
// absolute path).

enum class PickerKind { zenity, kdialog };

// The argument vector that runs `program` as a folder picker opening at `start` (left
// out when it is not an absolute path).
std::vector<std::string> folderPickerArgs(PickerKind kind, const std::string& program, const std::string& start);

// The picker's answer from its exit status (0 chosen, 1 cancelled) and standard output
// (the folder and a line end).
std::expected<std::string, std::string> folderFromPicker(int status, const std::string& output);

}  // namespace kx::platform
