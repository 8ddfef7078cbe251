#include "bundle/file_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace kx::bundle {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

Status makeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  std::filesystem::path p(dir);
  if (p.has_parent_path() && p.parent_path() != p)
    if (auto r = makeDirs(p.parent_path().string()); !r) return r;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(Error::sys("mkdir", dir, lastError()));
  return {};
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OpenFile::writeAt(ByteView bytes, std::int64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::sys("write", path_, lastError()));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

std::expected<std::size_t, Error> OpenFile::readAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, offset + static_cast<std::int64_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::sys("read", path_, lastError()));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<std::shared_ptr<OpenFile>, Error> openFile(const std::string& path, OpenMode mode, bool createNew) {
  int fd;
  if (mode == OpenMode::write) {
    if (auto r = makeDirs(std::filesystem::path(path).parent_path().string()); !r) return std::unexpected(r.error());
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (createNew ? O_EXCL : 0) | O_CLOEXEC, 0644);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(Error::sys("open", path, lastError()));
  return std::make_shared<OpenFile>(fd, path);
}

std::expected<std::shared_ptr<OpenFile>, Error> FileCache::get(std::size_t index, const std::string& path) {
  std::unordered_map<std::size_t, std::shared_ptr<OpenFile>> dropped;  // closed after unlocking
  std::lock_guard lock(mu_);
  if (auto it = open_.find(index); it != open_.end()) return it->second;
  if (open_.size() >= kMaxOpenFiles) dropped.swap(open_);
  const bool createNew = createNew_ && mode_ == OpenMode::write && !made_.contains(index);
  auto file = openFile(path, mode_, createNew);
  if (!file) return file;
  open_.emplace(index, *file);
  if (createNew) made_.insert(index);
  return file;
}

void FileCache::closeAll() {
  std::unordered_map<std::size_t, std::shared_ptr<OpenFile>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(open_);
  }
  // The handles are released here, outside the lock: closing may block on a slow disk.
}

std::size_t FileCache::openCount() {
  std::lock_guard lock(mu_);
  return open_.size();
}

}  // namespace kx::bundle
