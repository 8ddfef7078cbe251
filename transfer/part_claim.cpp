#include "transfer/part_claim.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "bundle/file_cache.hpp"

namespace kx {

namespace {

// Names are random, so a second name in the way means someone keeps putting files there.
constexpr int kNameTries = 8;

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

PartClaim::PartClaim(std::string path, bool ours, std::function<std::string()> another)
    : path_(std::move(path)), ours_(ours), another_(std::move(another)) {}

std::expected<PartClaim::Opened, Error> PartClaim::open() {
  std::lock_guard lock(mu_);
  Opened opened;
  if (ours_) {
    opened.fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (opened.fd >= 0) {
      opened.path = path_;
      return opened;
    }
    if (errno != ENOENT) return std::unexpected(Error::sys("open", path_, lastError()));
    opened.remade = true;
  }
  if (auto made = bundle::makeDirs(std::filesystem::path(path_).parent_path().string()); !made)
    return std::unexpected(made.error());
  for (int i = 0; i < kNameTries; ++i, path_ = another_()) {
    opened.fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (opened.fd >= 0) {
      ours_ = true;
      opened.path = path_;
      return opened;
    }
    if (errno != EEXIST) return std::unexpected(Error::sys("create", path_, lastError()));
  }
  return std::unexpected(Error::sys("create", path_, std::make_error_code(std::errc::file_exists)));
}

bool PartClaim::ours() {
  std::lock_guard lock(mu_);
  return ours_;
}

std::string PartClaim::path() {
  std::lock_guard lock(mu_);
  return path_;
}

}  // namespace kx
