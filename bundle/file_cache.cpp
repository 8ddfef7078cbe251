#include "bundle/file_cache.hpp"

#include <filesystem>

namespace kx::bundle {

Status makeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  const std::filesystem::path path = sys::fsPath(dir);
  if (std::filesystem::is_directory(path, ec)) return {};
  if (path.has_parent_path() && path.parent_path() != path)
    if (auto r = makeDirs(sys::utf8Path(path.parent_path())); !r) return r;
  // A folder made meanwhile by someone else is as good. A file in the way is left for the
  // open inside it to report ("Not a directory" says more than "File exists").
  if (!std::filesystem::create_directory(path, ec) && ec && ec != std::errc::file_exists)
    return std::unexpected(Error::sys("mkdir", dir, ec));
  return {};
}

Status OpenFile::writeAt(ByteView bytes, std::int64_t offset) {
  if (const std::error_code ec = file_.writeAt(bytes, offset)) return std::unexpected(Error::sys("write", path_, ec));
  return {};
}

std::expected<std::size_t, Error> OpenFile::readAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  auto got = file_.readAt(buf, offset);
  if (!got) return std::unexpected(Error::sys("read", path_, got.error()));
  return *got;
}

std::expected<std::shared_ptr<OpenFile>, Error> openFile(const std::string& path, OpenMode mode, bool createNew) {
  if (mode == OpenMode::write) {
    if (auto r = makeDirs(sys::parentOf(path)); !r) return std::unexpected(r.error());
  }
  const sys::OpenMode how = mode == OpenMode::read ? sys::OpenMode::read
                            : createNew            ? sys::OpenMode::createNew
                                                   : sys::OpenMode::create;
  auto file = sys::File::open(path, how);
  if (!file) return std::unexpected(Error::sys("open", path, file.error()));
  return std::make_shared<OpenFile>(std::move(*file), path);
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
