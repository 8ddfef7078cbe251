/*
 * Routes writes to the bundle writer if one was given, otherwise to the part file, which adopt
 * must have supplied first.
 */
#include "transfer/upload_sink.hpp"

namespace kx {

void UploadSink::adopt(sys::File file, std::string path) {
  file_ = std::move(file);
  path_ = std::move(path);
}

Status UploadSink::write(ByteView bytes, std::int64_t offset) {
  if (bundle_) return bundle_->Write(bytes, offset);
  if (const std::error_code ec = file_.writeAt(bytes, offset)) return std::unexpected(Error::sys("write", path_, ec));
  return {};
}

void UploadSink::close() { (void)file_.close(); }

}  // namespace kx
