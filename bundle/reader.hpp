// Produces the plain bytes of a file or bundle that this PC sends, by offset.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "bundle/file_cache.hpp"
#include "bundle/layout.hpp"
#include "bundle/local_file.hpp"

namespace kx::bundle {

class Reader {
 public:
  virtual ~Reader() = default;
  // Fills the whole buffer with the bytes at `offset`, or fails.
  virtual Status ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) = 0;
  virtual void Close() = 0;
};

// The bundle stream of the files at `paths`: headers and end mark from the layout,
// data read straight from each file (at most about 64 open at a time). A file shorter
// than its entry fails with "short read in " + its rel.
class BundleReader final : public Reader {
 public:
  BundleReader(Layout layout, std::vector<std::string> paths);
  Status ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override;
  void Close() override { files_.closeAll(); }

 private:
  Layout layout_;
  std::vector<std::string> paths_;
  FileCache files_{OpenMode::read};
};

// One file, opened on first use. A file that ends before the buffer is full fails
// with "short read".
class FileReader final : public Reader {
 public:
  explicit FileReader(std::string path) : path_(std::move(path)) {}
  Status ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override;
  void Close() override;

 private:
  std::string path_;
  std::mutex mu_;
  std::shared_ptr<OpenFile> file_;
};

std::unique_ptr<Reader> bundleReader(Layout layout, std::vector<std::string> paths);
std::unique_ptr<Reader> fileReader(std::string path);
// A bundle gives a reader of its stream, any other file a reader of its Path.
std::unique_ptr<Reader> readerFor(const LocalFile& file);

}  // namespace kx::bundle
