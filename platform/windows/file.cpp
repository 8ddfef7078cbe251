// kx::sys files over the Win32 file API. A File holds a synchronous HANDLE; readAt and
// writeAt pass their offset in an OVERLAPPED, which on such a handle makes one call read
// or write at that offset and return when it is done.
//
// Every file is opened with all three share modes, as POSIX systems behave: the host
// renames and removes part files that it (or a virus scanner, or an indexer) may still
// hold open.
#include "platform/file.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/windows/file_error.hpp"
#include "platform/windows/utf16.hpp"

namespace kx::sys {

using platform::windows::lastFileError;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile call is given; larger spans take several calls.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::error_code errc(std::errc code) { return std::make_error_code(code); }

// The UTF-16 path the Win32 calls take. Text that is not UTF-8 and an embedded NUL (which
// would end the name early, so that another file is opened) are refused.
std::expected<std::wstring, std::error_code> widePath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(errc(std::errc::invalid_argument));
  auto wide = platform::windows::toUtf16(path);
  if (!wide) return std::unexpected(errc(std::errc::invalid_argument));
  return std::move(*wide);
}

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return overlapped;
}

DWORD chunk(std::size_t remaining) { return static_cast<DWORD>(std::min(remaining, kMaxChunk)); }

// Writes all of `bytes`, at `offset` or (offset < 0) at the handle's position.
std::error_code writeAll(HANDLE handle, const std::uint8_t* bytes, std::size_t size, std::int64_t offset) {
  while (size > 0) {
    DWORD written = 0;
    OVERLAPPED overlapped = at(offset);
    if (!::WriteFile(handle, bytes, chunk(size), &written, offset >= 0 ? &overlapped : nullptr)) return lastFileError();
    if (written == 0) return errc(std::errc::no_space_on_device);
    bytes += written;
    size -= written;
    if (offset >= 0) offset += written;
  }
  return {};
}

}  // namespace

// Visibility is not used: a file created here takes the rights its folder passes on, and
// the host's own folders (under the user's profile) are the user's alone.
std::expected<File, std::error_code> File::open(const std::string& path, OpenMode mode, Visibility) {
  auto wide = widePath(path);
  if (!wide) return std::unexpected(wide.error());
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::read: access = GENERIC_READ; break;
    case OpenMode::existing: break;
    case OpenMode::create: disposition = OPEN_ALWAYS; break;
    // CREATE_NEW fails on any entry of that name, a link included: it never follows one.
    case OpenMode::createNew: disposition = CREATE_NEW; break;
    case OpenMode::truncate: disposition = CREATE_ALWAYS; break;
    // Without FILE_WRITE_DATA, the system puts every write at the end of the file, whatever
    // offset it names, as O_APPEND does (and refuses to resize it).
    case OpenMode::append:
      access = FILE_GENERIC_READ | (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA);
      disposition = OPEN_ALWAYS;
      break;
  }
  const HANDLE handle =
      ::CreateFileW(wide->c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastFileError());
  return File(reinterpret_cast<std::intptr_t>(handle));
}

bool File::isOpen() const { return handle_ != -1; }

std::expected<std::size_t, std::error_code> File::readAt(std::span<std::uint8_t> buf, std::int64_t offset) const {
  if (!isOpen()) return std::unexpected(errc(std::errc::bad_file_descriptor));
  if (offset < 0) return std::unexpected(errc(std::errc::invalid_argument));
  // No file reaches past the largest offset: what lies beyond it is the end of the file.
  const std::size_t wanted = std::min<std::uint64_t>(
      buf.size(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - offset));
  std::size_t done = 0;
  while (done < wanted) {
    DWORD got = 0;
    OVERLAPPED overlapped = at(offset + static_cast<std::int64_t>(done));
    if (!::ReadFile(asHandle(handle_), buf.data() + done, chunk(wanted - done), &got, &overlapped)) {
      // A read that starts at or past the end fails so on a handle given an offset.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(lastFileError());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::error_code File::writeAt(std::span<const std::uint8_t> bytes, std::int64_t offset) const {
  if (!isOpen()) return errc(std::errc::bad_file_descriptor);
  if (offset < 0) return errc(std::errc::invalid_argument);
  if (bytes.size() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - offset))
    return errc(std::errc::file_too_large);
  return writeAll(asHandle(handle_), bytes.data(), bytes.size(), offset);
}

// The position is where the last read or write ended, a positioned one included (unlike
// pread and pwrite on POSIX systems): callers do not mix write() with offsets on one file,
// but on an appending one, where every write goes to the end anyway.
std::error_code File::write(std::string_view bytes) const {
  if (!isOpen()) return errc(std::errc::bad_file_descriptor);
  return writeAll(asHandle(handle_), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), -1);
}

std::error_code File::flush() const {
  if (!isOpen()) return errc(std::errc::bad_file_descriptor);
  if (!::FlushFileBuffers(asHandle(handle_))) return lastFileError();
  return {};
}

std::error_code File::resize(std::int64_t size) const {
  if (!isOpen()) return errc(std::errc::bad_file_descriptor);
  if (size < 0) return errc(std::errc::invalid_argument);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(asHandle(handle_), FileEndOfFileInfo, &end, sizeof end)) return lastFileError();
  return {};
}

std::expected<std::int64_t, std::error_code> File::size() const {
  if (!isOpen()) return std::unexpected(errc(std::errc::bad_file_descriptor));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(asHandle(handle_), &size)) return std::unexpected(lastFileError());
  return size.QuadPart;
}

std::error_code File::close() {
  if (!isOpen()) return {};
  const HANDLE handle = asHandle(std::exchange(handle_, -1));
  if (!::CloseHandle(handle)) return lastFileError();
  return {};
}

// fileError gives a full disk and an exceeded quota as no_space_on_device.
bool isDiskFull(const std::error_code& ec) { return ec == std::errc::no_space_on_device; }

// NTFS journals a rename, so that it happens whole or not at all; MOVEFILE_WRITE_THROUGH
// returns once it is on the disk, which syncFolder does on POSIX systems.
std::error_code renameReplacing(const std::string& from, const std::string& to) {
  auto wideFrom = widePath(from);
  if (!wideFrom) return wideFrom.error();
  auto wideTo = widePath(to);
  if (!wideTo) return wideTo.error();
  if (!::MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return lastFileError();
  return {};
}

// Without MOVEFILE_REPLACE_EXISTING the system itself refuses a taken name, in the same
// step as the rename: no other program can take the name between a check and the rename.
std::error_code renameNoReplace(const std::string& from, const std::string& to) {
  auto wideFrom = widePath(from);
  if (!wideFrom) return wideFrom.error();
  auto wideTo = widePath(to);
  if (!wideTo) return wideTo.error();
  if (!::MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_WRITE_THROUGH)) return lastFileError();
  return {};
}

// A file still open elsewhere (with FILE_SHARE_DELETE, as File opens them) is removed when
// its last handle closes; Windows 10 1903 and later take the name away at once, as POSIX
// systems do.
std::error_code removeFile(const std::string& path) {
  auto wide = widePath(path);
  if (!wide) return wide.error();
  if (::DeleteFileW(wide->c_str())) return {};
  const DWORD error = ::GetLastError();
  // Gone, or its folder gone: what the caller wanted either way.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return platform::windows::fileError(error);
}

// NTFS journals its folder entries, and the renames here write through: nothing is left to
// ask for.
std::error_code syncFolder(const std::string&) { return {}; }

// Flushing a whole volume (FlushFileBuffers on the volume's handle) needs administrator
// rights, which the host does not have.
std::error_code syncFileSystem(const std::string&) { return errc(std::errc::operation_not_supported); }

namespace {

// What the system knows of the file or folder at `path`, links followed.
// FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, and reading attributes needs no right
// to the contents.
std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> informationOf(const std::string& path) {
  auto wide = widePath(path);
  if (!wide) return std::unexpected(wide.error());
  const HANDLE handle = ::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastFileError());
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileInformationByHandle(handle, &information);
  const std::error_code error = known ? std::error_code() : lastFileError();
  ::CloseHandle(handle);
  if (error) return std::unexpected(error);
  return information;
}

}  // namespace

// The serial number of the volume (the one GetVolumeInformationByHandleW gives), from the
// same call as identityOf's, so that the two always agree.
std::expected<std::uint64_t, std::error_code> fileSystemOf(const std::string& path) {
  auto information = informationOf(path);
  if (!information) return std::unexpected(information.error());
  return information->dwVolumeSerialNumber;
}

// The volume's serial number and the file's index on it, which NTFS keeps for the file's
// life (hard links share it).
std::expected<FileIdentity, std::error_code> identityOf(const std::string& path) {
  auto information = informationOf(path);
  if (!information) return std::unexpected(information.error());
  return FileIdentity{information->dwVolumeSerialNumber,
                      (std::uint64_t{information->nFileIndexHigh} << 32) | information->nFileIndexLow};
}

}  // namespace kx::sys
