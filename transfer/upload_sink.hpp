// Where one upload request writes: its own descriptor of a single file's part file, or
// the bundle's shared writer. Used by one request (one thread at a time); the bundle
// writer guards itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bundle/writer.hpp"
#include "crypto/bytes.hpp"
#include "crypto/error.hpp"
#include "platform/file.hpp"

namespace kx {

class UploadSink {
 public:
  explicit UploadSink(std::shared_ptr<bundle::BundleWriter> bundle) : bundle_(std::move(bundle)) {}
  UploadSink(const UploadSink&) = delete;
  UploadSink& operator=(const UploadSink&) = delete;
  ~UploadSink() { close(); }

  // Takes over an open part file (a single file).
  void adopt(sys::File file, std::string path);
  // Writes plain bytes at their offset of the file (or of the bundle stream). Errors:
  // the file system's (with its code), or the bundle writer's.
  Status write(ByteView bytes, std::int64_t offset);
  // Closes the part file (a bundle writer stays open for the other requests).
  void close();
  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<bundle::BundleWriter> bundle_;
  sys::File file_;
  std::string path_;
};

}  // namespace kx
