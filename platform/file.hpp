// Files of this PC, the same on every system: an open file with positioned reads and
// writes, flushing, and the few renames and removals that received files and stored state
// rely on. Paths are UTF-8 text. Every call blocks on the disk: callers keep the host
// mutex out of them.
//
// Errors are std::error_code values that compare equal to the portable std::errc
// conditions (file_exists, no_such_file_or_directory, no_space_on_device,
// permission_denied), whatever system reported them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kx::sys {

// A path for std::filesystem from UTF-8 text, and back. Plain std::string conversions
// would read the text in the system's narrow code page on Windows.
std::filesystem::path fsPath(std::string_view utf8);
std::string utf8Path(const std::filesystem::path& path);

// The folder that holds `path`, its last element, and `name` under `folder`: UTF-8 in and
// out, with the system's separator.
std::string parentOf(std::string_view path);
std::string fileNameOf(std::string_view path);
std::string joinPath(std::string_view folder, std::string_view name);

// How a file is opened. Every mode but `read` opens it for reading and writing.
enum class OpenMode {
  read,       // an existing file, read only
  existing,   // an existing file
  create,     // created when missing, kept as it is otherwise
  createNew,  // created, failing with file_exists when the name is taken (links included)
  truncate,   // created when missing, emptied otherwise
  append,     // created when missing; every write goes to its end
};

// Who may read a file that is created: everybody (0644 on POSIX systems), or only the user
// that runs the host (0600: keys and tokens). On Windows the folder's rights apply.
enum class Visibility { shared, owner };

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static std::expected<File, std::error_code> open(const std::string& path, OpenMode mode,
                                                   Visibility visibility = Visibility::shared);

  bool isOpen() const;
  // Reads up to buf.size() bytes at `offset`; fewer only at the end of the file.
  std::expected<std::size_t, std::error_code> readAt(std::span<std::uint8_t> buf, std::int64_t offset) const;
  // Writes all of `bytes` at `offset`. A write the disk takes nothing of gives
  // no_space_on_device.
  std::error_code writeAt(std::span<const std::uint8_t> bytes, std::int64_t offset) const;
  // Writes all of `bytes` at the current position (the end, for an appending file). Not
  // mixed with readAt and writeAt on one file but in `append` mode: on Windows those move
  // the position.
  std::error_code write(std::string_view bytes) const;
  // Puts the file's bytes (and its size) on the disk before returning. Not in `read` mode:
  // Windows flushes only through a handle that may write.
  std::error_code flush() const;
  // Cuts or extends the file to `size` bytes (not in `append` mode: Windows refuses it).
  std::error_code resize(std::int64_t size) const;
  std::expected<std::int64_t, std::error_code> size() const;
  // Closes the file now and says whether the system reported a failed write at close.
  std::error_code close();

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE; -1 when closed
};

// Whether `ec` says that the disk, or the user's share of it, is full.
bool isDiskFull(const std::error_code& ec);

// Renames `from` to `to`, replacing a file there. The rename itself survives a crash as a
// whole (the old or the new file, never neither).
std::error_code renameReplacing(const std::string& from, const std::string& to);

// Renames `from` to `to` unless something already has that name: then file_exists, and
// nothing changes. operation_not_supported when the file system cannot rename that way.
std::error_code renameNoReplace(const std::string& from, const std::string& to);

// Removes a file (never a folder). Removing one that is gone is not an error.
std::error_code removeFile(const std::string& path);

// Makes the entries of a folder (a rename or a new file in it) survive a power cut, where
// the system needs asking for that. Nothing to do is not an error.
std::error_code syncFolder(const std::string& dir);

// Puts everything written to the file system that holds `dir` on the disk, where one call
// can do that; operation_not_supported otherwise (then each file is flushed by itself).
std::error_code syncFileSystem(const std::string& dir);

// Which file system holds `path`: equal values for paths on the same one.
std::expected<std::uint64_t, std::error_code> fileSystemOf(const std::string& path);

// What a file or folder is, whatever name reaches it (links followed): equal for two names
// of one folder, so that a walk through linked folders ends.
struct FileIdentity {
  std::uint64_t fileSystem = 0;
  std::uint64_t index = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
std::expected<FileIdentity, std::error_code> identityOf(const std::string& path);

}  // namespace kx::sys
