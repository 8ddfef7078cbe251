/*
 * Settles on one desktop dialog program and wraps it in a function that asks the user for a
 * folder. findFolderPicker chooses the program; each call of the function it returns builds the
 * arguments with folderPickerArgs, runs the program and turns its exit status and output into an
 * answer with folderFromPicker. A successful but empty answer means the user cancelled, and
 * failures come back as error texts.
 */
#include "platform/linux/folder_picker.hpp"

#include <cstdlib>
#include <filesystem>

#include "platform/linux/programs.hpp"
#include "platform/linux/spawn.hpp"

namespace kx::platform {

namespace {

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// A relative start is resolved against the working directory: in /home/a, "docs" becomes
// "/home/a/docs". An empty result makes folderPickerArgs leave the start place out.
std::string absoluteOrEmpty(const std::string& start) {
  if (start.empty()) return {};
  std::error_code ec;
  std::string abs = std::filesystem::absolute(start, ec).string();
  return !ec && !abs.empty() && abs.front() == '/' ? abs : std::string();
}

}  // namespace

std::vector<std::string> folderPickerArgs(PickerKind kind, const std::string& program, const std::string& start) {
  const std::string from = absoluteOrEmpty(start);
  if (kind == PickerKind::zenity) {
    std::vector<std::string> argv{program, "--file-selection", "--directory",
                                  std::string("--title=") + kFolderPickerTitle};
    // The trailing separator opens the dialog inside the folder instead of on its name.
    if (!from.empty()) argv.push_back("--filename=" + (from.back() == '/' ? from : from + "/"));
    return argv;
  }
  std::vector<std::string> argv{program, "--getexistingdirectory"};
  if (!from.empty()) argv.push_back(from);  // absolute, so never read as an option
  argv.push_back("--title");
  argv.push_back(kFolderPickerTitle);
  return argv;
}

std::expected<std::string, std::string> folderFromPicker(int status, const std::string& output) {
  if (status == 1) return std::string();  // cancelled or closed
  if (status != 0) return std::unexpected(std::string("folder dialog failed"));
  std::string folder = output;
  // Drops a single line end, so "/home/a\r\n" gives "/home/a"; spaces stay, as they may belong to
  // the name.
  if (!folder.empty() && folder.back() == '\n') folder.pop_back();
  if (!folder.empty() && folder.back() == '\r') folder.pop_back();
  // Must be an error, since an empty string already stands for a cancel.
  if (folder.empty()) return std::unexpected(std::string("no folder"));
  if (folder.front() != '/') return std::unexpected(std::string("that place is not a folder on this PC"));
  return folder;
}

FolderPicker findFolderPicker() {
  if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY")) return {};
  PickerKind kind = PickerKind::zenity;
  std::string program = findProgram("zenity");
  if (program.empty()) {
    kind = PickerKind::kdialog;
    program = findProgram("kdialog");
  }
  if (program.empty()) return {};
  // Kind and path are copied in because the function outlives this call; PATH is not searched
  // again.
  return [kind, program](const std::string& start) -> std::expected<std::string, std::string> {
    auto ran = runAndCapture(folderPickerArgs(kind, program, start));
    if (!ran) return std::unexpected(std::string("folder dialog unavailable"));
    return folderFromPicker(ran->status, ran->output);
  };
}

}  // namespace kx::platform
