#include "platform/file_clipboard.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>

#include "platform/file.hpp"

namespace kx::platform {

namespace {

namespace fs = std::filesystem;

// What tells one version of the file from another without reading it. A rename puts
// another file in place; an edit in place moves the modification time.
struct FileMark {
  sys::FileIdentity identity;
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const FileMark&) const = default;
};

std::expected<FileMark, std::error_code> markOf(const std::string& path) {
  auto identity = sys::identityOf(path);
  if (!identity) return std::unexpected(identity.error());
  std::error_code ec;
  FileMark mark{*identity, fs::file_size(sys::fsPath(path), ec), {}};
  if (!ec) mark.modified = fs::last_write_time(sys::fsPath(path), ec);
  if (ec) return std::unexpected(ec);
  return mark;
}

// A name beside `path` for the text on its way in. Only its uniqueness matters: the file
// is created anew, never one that is there.
std::string tempNameFor(const std::string& path) {
  static thread_local std::mt19937_64 pick{std::random_device{}()};
  const fs::path target = sys::fsPath(path);
  const std::string name = "." + sys::utf8Path(target.filename()) + "." + std::to_string(pick() % 1000000000);
  return sys::utf8Path(target.parent_path() / sys::fsPath(name));
}

class FileClipboard final : public Clipboard {
 public:
  explicit FileClipboard(std::string path) : path_(std::move(path)) {}

  std::expected<std::string, std::string> Read() override {
    std::lock_guard lock(mu_);
    // The mark is taken before reading: a change made after it moves the file's mark away
    // from it, and the next Read reads again.
    auto mark = markOf(path_);
    if (!mark) return fail("read", mark.error());
    if (cached_ && mark_ == *mark) return *cached_;
    auto file = sys::File::open(path_, sys::OpenMode::read);
    if (!file) return fail("read", file.error());
    std::string text;
    std::uint8_t buf[65536];
    for (;;) {
      auto n = file->readAt(buf, static_cast<std::int64_t>(text.size()));
      if (!n) return fail("read", n.error());
      if (*n == 0) break;
      text.append(reinterpret_cast<const char*>(buf), *n);
    }
    cached_ = text;
    mark_ = *mark;
    return text;
  }

  std::expected<void, std::string> Write(const std::string& text) override {
    std::lock_guard lock(mu_);
    std::string temp;
    std::expected<sys::File, std::error_code> file;
    for (int tries = 0; tries < 8; ++tries) {
      temp = tempNameFor(path_);
      file = sys::File::open(temp, sys::OpenMode::createNew);
      if (file || file.error() != std::errc::file_exists) break;
    }
    if (!file) return fail("write", file.error());
    std::error_code ec = file->write(text);
    if (!ec) ec = file->flush();
    if (const std::error_code closed = file->close(); !ec) ec = closed;
    // The renamed file keeps the identity, size and time it had as the temporary file.
    std::expected<FileMark, std::error_code> mark = std::unexpected(ec);
    if (!ec) mark = markOf(temp);
    if (mark) ec = sys::renameReplacing(temp, path_);
    if (!mark || ec) {
      (void)sys::removeFile(temp);
      return fail("write", mark ? ec : mark.error());
    }
    cached_ = text;
    mark_ = *mark;
    return {};
  }

 private:
  std::unexpected<std::string> fail(const char* what, std::error_code ec) const {
    return std::unexpected("could not " + std::string(what) + " the clipboard file " + path_ + ": " + ec.message());
  }

  const std::string path_;
  std::mutex mu_;
  std::optional<std::string> cached_;  // guarded by mu_, as is mark_
  FileMark mark_;
};

}  // namespace

std::shared_ptr<Clipboard> makeFileClipboard(const std::string& path) { return std::make_shared<FileClipboard>(path); }

}  // namespace kx::platform
