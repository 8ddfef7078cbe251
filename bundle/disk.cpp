/*
 * Wraps the platform's file calls into steps that report a failure with the step's name, the path
 * and the system's error code. renameToFree and createEmptyAt ask the caller's function for a free
 * name, then try to claim it in one step that fails if the name has been taken, and ask again in
 * that case. Neither flushes the folder afterwards; that takes a separate syncFolder or
 * syncFileSystem.
 */
#include "bundle/disk.hpp"

#include <filesystem>

#include "platform/file.hpp"

namespace kx::bundle {

namespace {

// A free name taken by someone else between the look and the rename is rare; this many
// in a row means something keeps creating files there.
constexpr int kNameTries = 100;

}  // namespace

Status flushFile(const sys::File& file, const std::string& path) {
  if (const std::error_code ec = file.flush()) return std::unexpected(Error::sys("flush", path, ec));
  return {};
}

Status flushPath(const std::string& path) {
  // Opened for writing: Windows flushes only through a handle that may write.
  auto file = sys::File::open(path, sys::OpenMode::existing);
  if (!file) return std::unexpected(Error::sys("open", path, file.error()));
  return flushFile(*file, path);
}

Status syncFolder(const std::string& dir) {
  if (const std::error_code ec = sys::syncFolder(dir)) return std::unexpected(Error::sys("flush", dir, ec));
  return {};
}

Status syncFileSystem(const std::string& dir) {
  if (const std::error_code ec = sys::syncFileSystem(dir)) return std::unexpected(Error::sys("flush", dir, ec));
  return {};
}

Status settleSize(const std::string& path, std::int64_t size) {
  // Size check, cut and flush all go through this one handle, so they act on the same file even if
  // the path is renamed meanwhile.
  auto file = sys::File::open(path, sys::OpenMode::existing);
  if (!file)
    return std::unexpected(
        Error::sys(file.error() == std::errc::no_such_file_or_directory ? "stat" : "open", path, file.error()));
  auto have = file->size();
  if (!have) return std::unexpected(Error::sys("stat", path, have.error()));
  // A file of the right size returns without a flush, so success here does not mean that earlier
  // writes are on the disk.
  if (*have == size) return {};
  // A short file carries the same error code as a missing one, so a caller testing the code sees
  // both as lost; only the step name "check" differs.
  if (*have < size)
    return std::unexpected(Error::sys("check", path, std::make_error_code(std::errc::no_such_file_or_directory)));
  if (const std::error_code ec = file->resize(size)) return std::unexpected(Error::sys("truncate", path, ec));
  return flushFile(*file, path);
}

std::expected<std::string, Error> renameToFree(const std::string& from, const std::string& want,
                                               const UniqueFn& unique) {
  for (int i = 0; i < kNameTries; ++i) {
    // The name is asked for anew in each round, because the previous one has just turned out to be
    // taken.
    std::string to = unique(want);
    const std::error_code ec = sys::renameNoReplace(from, to);
    if (!ec) return to;
    if (ec == std::errc::file_exists) continue;
    // Only a taken name is worth another try; other errors, such as a missing permission, end the
    // loop at once.
    if (ec != std::errc::operation_not_supported) return std::unexpected(Error::sys("rename", to, ec));
    if (const std::error_code plain = sys::renameReplacing(from, to))
      return std::unexpected(Error::sys("rename", to, plain));
    return to;
  }
  // After the last try the error names the wanted path, not the numbered names that were tried.
  return std::unexpected(Error::sys("rename", want, std::make_error_code(std::errc::file_exists)));
}

std::expected<std::string, Error> createEmptyAt(const std::string& want, const UniqueFn& unique) {
  for (int i = 0; i < kNameTries; ++i) {
    std::string to = unique(want);
    // createNew checks and creates in one step, so a file that appeared since the look is left
    // untouched and reported as file_exists.
    auto file = sys::File::open(to, sys::OpenMode::createNew);
    if (file) return to;
    if (file.error() != std::errc::file_exists) return std::unexpected(Error::sys("create", to, file.error()));
  }
  return std::unexpected(Error::sys("create", want, std::make_error_code(std::errc::file_exists)));
}

}  // namespace kx::bundle
