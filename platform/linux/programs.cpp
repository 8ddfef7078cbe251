/*
 * Finds programs by walking a PATH-style list in order and returning the first match as folder
 * plus name, or an empty string. The overloads without a list use this process's PATH, and
 * findBrowser tries a fixed series of names through findProgram.
 */
#include "platform/linux/programs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kx::platform {

namespace {

// Folders can pass the X_OK test as well, hence the check for a regular file.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string_view processPath() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

}  // namespace

std::string findProgram(std::string_view name, std::string_view pathList) {
  // A name with a slash would be a path and could lead out of the listed folders.
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  std::size_t start = 0;
  while (start <= pathList.size()) {
    std::size_t end = pathList.find(':', start);
    if (end == std::string_view::npos) end = pathList.size();
    std::string_view folder = pathList.substr(start, end - start);
    // Empty entries are skipped, though a shell would read them as the current folder.
    if (!folder.empty()) {
      std::string candidate(folder);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (isExecutableFile(candidate)) return candidate;
    }
    // After the last entry this becomes size + 1, which ends the loop.
    start = end + 1;
  }
  return {};
}

std::string findProgram(std::string_view name) { return findProgram(name, processPath()); }

std::string findBrowser(std::string_view pathList) {
  static constexpr std::string_view kAppModeBrowsers[] = {"chromium",       "chromium-browser",
                                                          "google-chrome",  "google-chrome-stable",
                                                          "microsoft-edge", "microsoft-edge-stable"};
  // The order of names outranks the order of folders: a later name is tried only when no folder
  // has an earlier one.
  for (std::string_view name : kAppModeBrowsers) {
    if (std::string found = findProgram(name, pathList); !found.empty()) return found;
  }
  return {};
}

std::string findBrowser() { return findBrowser(processPath()); }

}  // namespace kx::platform
