#include "transfer/upload_sink.hpp"

#include <unistd.h>

#include <cerrno>

namespace kx {

void UploadSink::adopt(int fd, std::string path) {
  close();
  fd_ = fd;
  path_ = std::move(path);
}

Status UploadSink::write(ByteView bytes, std::int64_t offset) {
  if (bundle_) return bundle_->Write(bytes, offset);
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::error_code ec =
          n < 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::no_space_on_device);
      return std::unexpected(Error::sys("write", path_, ec));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

void UploadSink::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kx
