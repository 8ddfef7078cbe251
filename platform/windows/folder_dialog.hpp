// The save folder's picker on Windows: the system's folder dialog.
#pragma once

#include <expected>
#include <string>

namespace kx::platform::windows {

// Shows the folder dialog (IFileOpenDialog picking folders, or SHBrowseForFolderW where
// that cannot be made), titled kFolderPickerTitle and opening at `start` when it names a
// folder, and waits for the person. The chosen folder; empty when they cancel. Errors:
// "folder dialog unavailable" (neither dialog could be shown) and "that place is not a
// folder on this PC" (a choice outside the file system, such as a library or a phone).
// Runs the dialog in a COM apartment of its own thread: callable from any thread.
std::expected<std::string, std::string> pickSaveFolder(const std::string& start);

}  // namespace kx::platform::windows
