// The PC's file and folder pickers on Windows, behind the host window's "pick" bridge call:
// the Windows Forms dialogs, shown by a PowerShell script of fixed text.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::platform::windows {

// Runs a script and returns its standard output (psRun's shape).
using ScriptRunner = std::function<std::expected<std::string, std::string>(std::string_view script)>;

// The script for `mode`: "folder" picks one folder, "media" several files with a photo and
// video filter first, anything else several files. Nothing of `mode` but that choice enters
// the text. The script prints each picked path on a line of its own, in UTF-8, and nothing
// when the person cancels.
std::string pickerScript(std::string_view mode);

// The picked paths in the script's output: carriage returns removed, split at line feeds, a
// UTF-8 byte-order mark dropped from the start of each line, spaces trimmed from both ends,
// empty lines skipped. No paths (a cancel) for empty output.
std::vector<std::string> pickedPaths(std::string_view output);

// Shows the picker for `mode` and waits for the person (minutes: call it off the I/O
// threads). A run that fails gives "could not open the file dialog: " + the run's error;
// a cancel gives no paths. `run` is psRun but for tests.
std::expected<std::vector<std::string>, std::string> pickFiles(std::string_view mode);
std::expected<std::vector<std::string>, std::string> pickFiles(std::string_view mode, const ScriptRunner& run);

}  // namespace kx::platform::windows
