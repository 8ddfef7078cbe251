#include "host/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/util/random_id.hpp"

namespace kx {

namespace {

std::string failure(std::string_view what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::error_code(err, std::generic_category()).message();
}

// 0, or the error of the write that failed.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Makes a rename in `folder` survive a power cut. Some file systems cannot sync a folder;
// the rename itself has happened either way, so that is not a failure.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

std::expected<void, std::string> replaceFile(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure("create", tmp, errno));
  ::fchmod(fd, 0600);  // an older temporary file may have other bits
  int err = writeAll(fd, data);
  if (!err && ::fsync(fd) != 0) err = errno;
  std::string what = err ? "write" : "";
  if (::close(fd) != 0 && !err) {
    err = errno;
    what = "write";
  }
  if (!err && std::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    what = "rename";
  }
  if (err) {
    ::unlink(tmp.c_str());
    return std::unexpected(failure(what, what == "rename" ? path : tmp, err));
  }
  syncFolder(std::filesystem::path(path).parent_path().string());
  return {};
}

LoadedCfg loadCfgKeepingDamaged(const std::string& path) {
  LoadedCfg out;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return out;  // a first start
    out.problem = "cannot be read";
  } else {
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) out.problem = "cannot be read";
    text = all.str();
  }
  if (out.problem.empty()) {
    if (blank(text)) return out;  // nothing in it to keep
    bool complete = false;
    json::Value v = json::parsePartial(text, &complete);
    out.cfg = cfgFromJson(v);
    if (complete && v.isObject()) return out;
    out.problem = complete ? "not a JSON object" : "not valid JSON";
  }
  const std::string aside = path + ".bad-" + std::to_string(nowMs());
  if (std::rename(path.c_str(), aside.c_str()) == 0) {
    out.setAside = aside;
    syncFolder(std::filesystem::path(path).parent_path().string());
  }
  return out;
}

}  // namespace kx
