// What files are the same on every system: paths as UTF-8, and a File's ownership of its
// handle.
#include "platform/file.hpp"

#include <utility>

namespace kx::sys {

// Through char8_t: libstdc++ reads char8_t text as UTF-8 everywhere (on POSIX systems the
// bytes stay as they are, names that are not UTF-8 included).
std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string parentOf(std::string_view path) { return utf8Path(fsPath(path).parent_path()); }

std::string fileNameOf(std::string_view path) { return utf8Path(fsPath(path).filename()); }

std::string joinPath(std::string_view folder, std::string_view name) { return utf8Path(fsPath(folder) / fsPath(name)); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() { close(); }

}  // namespace kx::sys
