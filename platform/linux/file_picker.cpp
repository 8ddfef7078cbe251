#include "platform/linux/file_picker.hpp"

#include <cctype>
#include <cstdlib>

#include "platform/linux/programs.hpp"
#include "platform/linux/spawn.hpp"

namespace kx::platform {

namespace {

constexpr const char* kFailed = "could not open the file dialog: ";

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Glob patterns for the media filter. GTK matches them case-sensitively, and cameras
// write ".JPG", so each extension is listed in both cases.
std::string mediaPatterns(const char* prefix) {
  std::string out;
  for (const char* ext : kMediaExtensions) {
    std::string lower(ext), upper(ext);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string* e : {&lower, &upper}) {
      if (!out.empty()) out += ' ';
      out += prefix + *e;
    }
  }
  return out;
}

// kdialog needs a start place before its filter; the home folder is what file dialogs
// open on by default.
std::string startFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr && home[0] == '/' ? std::string(home) : std::string("/");
}

std::string trimSpaces(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> filePickerArgs(PickerKind kind, const std::string& program, const std::string& mode) {
  if (kind == PickerKind::zenity) {
    if (mode == "folder")
      return {program, "--file-selection", "--directory", std::string("--title=") + kPickFolderTitle};
    // A line end as separator: '|' (the default) is a legal character in file names.
    std::vector<std::string> argv{program, "--file-selection", "--multiple", "--separator=\n"};
    if (mode == "media") {
      argv.push_back(std::string("--title=") + kPickMediaTitle);
      argv.push_back("--file-filter=Photos and videos | " + mediaPatterns("*."));
      argv.push_back("--file-filter=All files | *");
    } else {
      argv.push_back(std::string("--title=") + kPickFilesTitle);
    }
    return argv;
  }
  if (mode == "folder") return {program, "--getexistingdirectory", startFolder(), "--title", kPickFolderTitle};
  std::vector<std::string> argv{program, "--getopenfilename", startFolder()};
  if (mode == "media") argv.push_back(mediaPatterns("*.") + "|Photos and videos\n*|All files");
  argv.insert(argv.end(),
              {"--multiple", "--separate-output", "--title", mode == "media" ? kPickMediaTitle : kPickFilesTitle});
  return argv;
}

std::expected<std::vector<std::string>, std::string> pathsFromPicker(int status, const std::string& output) {
  if (status == 1) return std::vector<std::string>{};  // cancelled or closed
  if (status != 0)
    return std::unexpected(std::string(kFailed) + "the dialog failed (status " + std::to_string(status) + ")");
  std::vector<std::string> paths;
  std::size_t at = 0;
  while (at <= output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    std::erase(line, '\r');
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    line = trimSpaces(line);
    if (!line.empty()) paths.push_back(std::move(line));
    at = end + 1;
  }
  return paths;
}

std::expected<std::vector<std::string>, std::string> pickFiles(const std::string& mode) {
  if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY"))
    return std::unexpected(std::string(kFailed) + "no desktop session");
  PickerKind kind = PickerKind::zenity;
  std::string program = findProgram("zenity");
  if (program.empty()) {
    kind = PickerKind::kdialog;
    program = findProgram("kdialog");
  }
  if (program.empty()) return std::unexpected(std::string(kFailed) + "neither zenity nor kdialog is installed");
  // Many paths can be picked at once; 4 MiB is far more than any real selection.
  auto ran = runAndCapture(filePickerArgs(kind, program, mode), std::size_t{4} << 20);
  if (!ran) return std::unexpected(kFailed + ran.error());
  return pathsFromPicker(ran->status, ran->output);
}

}  // namespace kx::platform
