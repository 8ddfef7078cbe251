#include "platform/windows/file_error.hpp"

#include <windows.h>

namespace kx::platform::windows {

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW-w64's headers do not have yet.
constexpr unsigned long kDiskQuotaExceeded = 1295;

}  // namespace

std::error_code fileError(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
    // The user's quota on the volume ends writing as a full disk does.
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded: return std::make_error_code(std::errc::no_space_on_device);
    // A file another program holds without sharing it is refused in the same way as one
    // this user may not open: either way the caller cannot have it now.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return std::make_error_code(std::errc::permission_denied);
    case ERROR_INVALID_NAME: return std::make_error_code(std::errc::invalid_argument);
    case ERROR_FILENAME_EXCED_RANGE: return std::make_error_code(std::errc::filename_too_long);
    // A rename to another volume, which MoveFileExW refuses unless asked to copy.
    case ERROR_NOT_SAME_DEVICE: return std::make_error_code(std::errc::cross_device_link);
    default: return std::error_code(static_cast<int>(code), std::system_category());
  }
}

std::error_code lastFileError() { return fileError(::GetLastError()); }

}  // namespace kx::platform::windows
