// Where the host keeps its settings and where received files go by default.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace kx::platform {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string join(std::string a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (a.back() != '/') a += '/';
  a += b;
  return a;
}

std::string homeDir() {
  if (std::string home = env("HOME"); !home.empty()) return home;
  // Services may run without HOME; the password database still knows the folder.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

std::string configHome() {
  if (std::string xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
  return join(homeDir(), ".config");
}

// The value of one shell-style assignment line `NAME="value"` of user-dirs.dirs, with its
// backslash escapes undone and a leading $HOME expanded; nullopt when the line is not
// that assignment.
std::optional<std::string> assignedValue(std::string_view line, std::string_view key, const std::string& home) {
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  line.remove_prefix(first);
  if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != "=") return std::nullopt;
  line.remove_prefix(key.size() + 1);
  std::string value;
  if (!line.empty() && line.front() == '"') {
    for (std::size_t i = 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
  } else {
    value = std::string(line.substr(0, line.find_first_of(" \t#")));
  }
  for (std::string_view var : {"${HOME}", "$HOME"}) {
    if (value.substr(0, var.size()) == var && (value.size() == var.size() || value[var.size()] == '/')) {
      return home + value.substr(var.size());
    }
  }
  return value;
}

std::string xdgDownloadDir(const std::string& home) {
  std::string found;
  std::ifstream in(join(configHome(), "user-dirs.dirs"));
  for (std::string line; std::getline(in, line);) {
    // Later assignments win, as when the file is sourced by a shell.
    if (auto value = assignedValue(line, "XDG_DOWNLOAD_DIR", home)) found = *value;
  }
  if (found.empty()) found = env("XDG_DOWNLOAD_DIR");
  // Relative entries are undefined by the user-dirs format; ignoring them is safest.
  if (found.empty() || found.front() != '/') return {};
  return found;
}

}  // namespace

std::string defaultDataDir() {
  if (std::string appData = env("APPDATA"); !appData.empty()) return join(appData, "Tavrin Lite");
  return join(configHome(), "Tavrin Lite");
}

std::string defaultDownloads() {
  const std::string home = homeDir();
  if (std::string downloads = xdgDownloadDir(home); !downloads.empty()) return join(downloads, "Tavrin");
  return join(join(home, "Downloads"), "Tavrin");
}

}  // namespace kx::platform
