#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

namespace kx::sys {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// A zero byte would end the name early at the system call, which would then act on another
// file ("a\0b" is "a").
bool cutShort(const std::string& path) { return path.find('\0') != std::string::npos; }
const std::error_code kBadPath = std::make_error_code(std::errc::invalid_argument);

int fdOf(std::intptr_t handle) { return static_cast<int>(handle); }

int flagsOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::read: return O_RDONLY;
    case OpenMode::existing: return O_RDWR;
    case OpenMode::create: return O_RDWR | O_CREAT;
    // O_EXCL also refuses a symbolic link at the name, even one that points nowhere.
    case OpenMode::createNew: return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::truncate: return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::append: return O_RDWR | O_CREAT | O_APPEND;
  }
  return O_RDONLY;
}

// A descriptor of a folder, closed on every way out.
struct FolderFd {
  int fd;
  explicit FolderFd(const std::string& dir)
      : fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderFd() {
    if (fd >= 0) ::close(fd);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
};

}  // namespace

std::expected<File, std::error_code> File::open(const std::string& path, OpenMode mode, Visibility visibility) {
  if (cutShort(path)) return std::unexpected(kBadPath);
  const mode_t perms = visibility == Visibility::owner ? 0600 : 0644;
  int fd;
  do {
    fd = ::open(path.c_str(), flagsOf(mode) | O_CLOEXEC, perms);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(lastError());
  File file(fd);
  // A file made earlier under the same name may have wider rights than a secret may keep.
  if (visibility == Visibility::owner && mode != OpenMode::read && ::fchmod(fd, perms) != 0)
    return std::unexpected(lastError());
  return file;
}

bool File::isOpen() const { return handle_ >= 0; }

std::expected<std::size_t, std::error_code> File::readAt(std::span<std::uint8_t> buf, std::int64_t offset) const {
  if (offset < 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // No file reaches past the largest offset: what lies beyond it is the end of the file.
  const std::size_t wanted = std::min<std::uint64_t>(
      buf.size(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - offset));
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::pread(fdOf(handle_), buf.data() + got, wanted - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lastError());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::error_code File::writeAt(std::span<const std::uint8_t> bytes, std::int64_t offset) const {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fdOf(handle_), bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return std::make_error_code(std::errc::no_space_on_device);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

std::error_code File::write(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fdOf(handle_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return std::make_error_code(std::errc::no_space_on_device);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code File::flush() const {
  // fdatasync is enough: the size is flushed with the data, the times are not needed.
  while (::fdatasync(fdOf(handle_)) != 0)
    if (errno != EINTR) return lastError();
  return {};
}

std::error_code File::resize(std::int64_t size) const {
  while (::ftruncate(fdOf(handle_), static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return lastError();
  return {};
}

std::expected<std::int64_t, std::error_code> File::size() const {
  struct stat st {};
  if (::fstat(fdOf(handle_), &st) != 0) return std::unexpected(lastError());
  return static_cast<std::int64_t>(st.st_size);
}

std::error_code File::close() {
  if (handle_ < 0) return {};
  // No retry on EINTR: the descriptor is gone either way on Linux.
  const int rc = ::close(fdOf(std::exchange(handle_, -1)));
  return rc == 0 || errno == EINTR ? std::error_code() : lastError();
}

bool isDiskFull(const std::error_code& ec) {
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return false;
  return ec.value() == ENOSPC || ec.value() == EDQUOT;
}

std::error_code renameReplacing(const std::string& from, const std::string& to) {
  if (cutShort(from) || cutShort(to)) return kBadPath;
  return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : lastError();
}

std::error_code renameNoReplace(const std::string& from, const std::string& to) {
  if (cutShort(from) || cutShort(to)) return kBadPath;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
    return std::make_error_code(std::errc::operation_not_supported);
  return lastError();
}

std::error_code removeFile(const std::string& path) {
  if (cutShort(path)) return kBadPath;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return lastError();
}

std::error_code syncFolder(const std::string& dir) {
  if (cutShort(dir)) return kBadPath;
  FolderFd d(dir);
  if (d.fd < 0) return lastError();
  while (::fsync(d.fd) != 0) {
    // Some file systems cannot flush a folder at all; there is nothing more to do there.
    if (errno == EINVAL || errno == EROFS) return {};
    if (errno != EINTR) return lastError();
  }
  return {};
}

std::error_code syncFileSystem(const std::string& dir) {
  if (cutShort(dir)) return kBadPath;
  FolderFd d(dir);
  if (d.fd < 0) return lastError();
  return ::syncfs(d.fd) == 0 ? std::error_code() : lastError();
}

std::expected<std::uint64_t, std::error_code> fileSystemOf(const std::string& path) {
  if (cutShort(path)) return std::unexpected(kBadPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(lastError());
  return static_cast<std::uint64_t>(st.st_dev);
}

std::expected<FileIdentity, std::error_code> identityOf(const std::string& path) {
  if (cutShort(path)) return std::unexpected(kBadPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(lastError());
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace kx::sys
