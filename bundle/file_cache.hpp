// Open files of a bundle writer or reader, at most about 64 at a time.
//
// A bundle may hold thousands of files, so handles are cached and the whole cache is
// emptied when it is full. Handles are shared: a read or write that is running through
// a file when the cache is emptied keeps it open until it ends, and the descriptor is
// closed by the last holder. All I/O is positional (pread/pwrite), so several requests
// can use one file at different offsets at the same time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "crypto/bytes.hpp"
#include "crypto/error.hpp"
#include "platform/file.hpp"

namespace kx::bundle {

inline constexpr std::size_t kMaxOpenFiles = 64;

class OpenFile {
 public:
  OpenFile(sys::File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  // Writes all of `bytes` at `offset`.
  Status writeAt(ByteView bytes, std::int64_t offset);
  // Reads until `buf` is full or the file ends; returns the number of bytes read.
  std::expected<std::size_t, Error> readAt(std::span<std::uint8_t> buf, std::int64_t offset);
  const std::string& path() const { return path_; }
  const sys::File& file() const { return file_; }

 private:
  sys::File file_;
  std::string path_;
};

enum class OpenMode { read, write };

// Makes a folder and its missing parents, with the default rights.
Status makeDirs(const std::string& dir);

// Opens `path` for reading, or for writing (creating the folder and the file,
// 0644, when missing; never truncating). With `createNew` the file must not exist yet
// (it fails with EEXIST otherwise).
std::expected<std::shared_ptr<OpenFile>, Error> openFile(const std::string& path, OpenMode mode,
                                                         bool createNew = false);

class FileCache {
 public:
  // `createNew` (writing only): the first open of each index in this cache's life makes
  // the file anew and fails when something is already there, so a file left by someone
  // else is never written into; later opens of the same index reopen what it made.
  explicit FileCache(OpenMode mode, bool createNew = false) : mode_(mode), createNew_(createNew) {}

  // The open file of entry `index`, opening `path` on first use.
  std::expected<std::shared_ptr<OpenFile>, Error> get(std::size_t index, const std::string& path);
  // Drops every cached handle; accesses still running keep theirs until they end.
  void closeAll();
  std::size_t openCount();

 private:
  OpenMode mode_;
  bool createNew_;
  std::mutex mu_;
  std::unordered_map<std::size_t, std::shared_ptr<OpenFile>> open_;
  std::unordered_set<std::size_t> made_;  // indexes whose file this cache created
};

}  // namespace kx::bundle
