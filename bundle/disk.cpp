#include "bundle/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kx::bundle {

namespace {

// A free name taken by someone else between the look and the rename is rare; this many
// in a row means something keeps creating files there.
constexpr int kNameTries = 100;

std::error_code lastError() { return {errno, std::generic_category()}; }

// A descriptor closed on every way out.
struct OwnedFd {
  int fd;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Status flushFile(int fd, const std::string& path) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(Error::sys("flush", path, lastError()));
  }
  return {};
}

Status flushPath(const std::string& path) {
  OwnedFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(Error::sys("open", path, lastError()));
  return flushFile(f.fd, path);
}

Status syncFolder(const std::string& dir) {
  OwnedFd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0) return std::unexpected(Error::sys("open", dir, lastError()));
  while (::fsync(d.fd) != 0) {
    // Some file systems cannot flush a folder at all; there is nothing more to do there.
    if (errno == EINVAL || errno == EROFS) return {};
    if (errno != EINTR) return std::unexpected(Error::sys("flush", dir, lastError()));
  }
  return {};
}

Status syncFileSystem(const std::string& dir) {
  OwnedFd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd < 0) return std::unexpected(Error::sys("open", dir, lastError()));
  if (::syncfs(d.fd) != 0) return std::unexpected(Error::sys("flush", dir, lastError()));
  return {};
}

Status settleSize(const std::string& path, std::int64_t size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(Error::sys("stat", path, lastError()));
  if (st.st_size == size) return {};
  if (st.st_size < size)
    return std::unexpected(Error::sys("check", path, std::make_error_code(std::errc::no_such_file_or_directory)));
  OwnedFd f{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(Error::sys("open", path, lastError()));
  if (::ftruncate(f.fd, size) != 0) return std::unexpected(Error::sys("truncate", path, lastError()));
  return flushFile(f.fd, path);
}

std::expected<std::string, Error> renameToFree(const std::string& from, const std::string& want,
                                               const UniqueFn& unique) {
  for (int i = 0; i < kNameTries; ++i) {
    std::string to = unique(want);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
      return std::unexpected(Error::sys("rename", to, lastError()));
    if (std::rename(from.c_str(), to.c_str()) == 0) return to;
    return std::unexpected(Error::sys("rename", to, lastError()));
  }
  return std::unexpected(Error::sys("rename", want, std::make_error_code(std::errc::file_exists)));
}

std::expected<std::string, Error> createEmptyAt(const std::string& want, const UniqueFn& unique) {
  for (int i = 0; i < kNameTries; ++i) {
    std::string to = unique(want);
    OwnedFd f{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    if (f.fd >= 0) return to;
    if (errno != EEXIST) return std::unexpected(Error::sys("create", to, lastError()));
  }
  return std::unexpected(Error::sys("create", want, std::make_error_code(std::errc::file_exists)));
}

}  // namespace kx::bundle
