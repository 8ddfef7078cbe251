// The PC's file pickers on a Linux desktop, behind the host window's "pick" bridge call:
// zenity when installed, else kdialog, started without a shell from fixed arguments (the
// only thing a request chooses is the mode).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/linux/folder_picker.hpp"

namespace kx::platform {

inline constexpr const char* kPickFilesTitle = "Choose files to send";
inline constexpr const char* kPickMediaTitle = "Choose photos and videos to send";
inline constexpr const char* kPickFolderTitle = "Choose a folder to send";

// The extensions of the "Photos and videos" filter of mode "media".
inline constexpr const char* kMediaExtensions[] = {"jpg", "jpeg", "png", "gif",  "webp", "heic", "heif",
                                                   "bmp", "avif", "tif", "tiff", "mp4",  "mov",  "m4v",
                                                   "mkv", "webm", "avi", "3gp",  "wmv"};

// The argument vector that runs `program` as the picker of `mode`: "folder" picks one
// folder, "media" several files with the photo-and-video filter first, anything else
// several files. Each picked path is printed on a line of its own.
std::vector<std::string> filePickerArgs(PickerKind kind, const std::string& program, const std::string& mode);

// The picked paths from the picker's exit status and standard output: status 1 is a
// cancel (no paths); another non-zero status is an error. The output is split at line
// ends; carriage returns, a byte-order mark at the start of a line and surrounding spaces
// are dropped, and empty lines are skipped.
std::expected<std::vector<std::string>, std::string> pathsFromPicker(int status, const std::string& output);

// pickFiles (pickers.hpp) runs the picker of this session for `mode`; the session and PATH
// are looked at on each call. Every failure reads "could not open the file dialog: " + why
// (no desktop session, no picker installed, it could not start or it failed).

}  // namespace kx::platform
