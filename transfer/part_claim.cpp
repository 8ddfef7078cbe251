/*
 * Gives all requests of one receive the same part file. open() holds the mutex from start to
 * finish, so the first caller creates the file and sets ours_, and later callers reopen it at
 * path_. Once true, ours_ stays true; path_ changes only while a file is being created.
 */
#include "transfer/part_claim.hpp"

#include <filesystem>

#include "bundle/file_cache.hpp"

namespace kx {

namespace {

// Names are random, so a second name in the way means someone keeps putting files there.
constexpr int kNameTries = 8;

}  // namespace

PartClaim::PartClaim(std::string path, bool ours, std::function<std::string()> another)
    : path_(std::move(path)), ours_(ours), another_(std::move(another)) {}

std::expected<PartClaim::Opened, Error> PartClaim::open() {
  std::lock_guard lock(mu_);
  Opened opened;
  if (ours_) {
    auto file = sys::File::open(path_, sys::OpenMode::existing);
    if (file) {
      opened.file = std::move(*file);
      opened.path = path_;
      return opened;
    }
    // Only a missing file leads on to creation. Any other error is returned, since a new file
    // would abandon the bytes already written.
    if (file.error() != std::errc::no_such_file_or_directory)
      return std::unexpected(Error::sys("open", path_, file.error()));
    opened.remade = true;
  }
  if (auto made = bundle::makeDirs(sys::parentOf(path_)); !made) return std::unexpected(made.error());
  // another_() runs only after a name clash, because createNew refuses a file that exists.
  for (int i = 0; i < kNameTries; ++i, path_ = another_()) {
    auto file = sys::File::open(path_, sys::OpenMode::createNew);
    if (file) {
      ours_ = true;
      opened.file = std::move(*file);
      opened.path = path_;
      return opened;
    }
    if (file.error() != std::errc::file_exists) return std::unexpected(Error::sys("create", path_, file.error()));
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
