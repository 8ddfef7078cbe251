#include "platform/file_clipboard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

namespace kx::platform {

namespace {

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// What tells one version of the file from another without reading it. A rename puts a new
// inode in place; an edit in place moves the modification time.
struct FileMark {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileMark& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileMark markOf(const struct stat& st) { return FileMark{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class FileClipboard final : public Clipboard {
 public:
  explicit FileClipboard(std::string path) : path_(std::move(path)) {}

  std::expected<std::string, std::string> Read() override {
    std::lock_guard lock(mu_);
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return fail("read", errno);
    if (cached_ && mark_ == markOf(st)) return *cached_;
    Fd file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return fail("read", errno);
    // The mark is taken before reading: a change made while the file is read moves it, and
    // the next Read reads again.
    const FileMark mark = markOf(st);
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(file.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("read", errno);
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    cached_ = text;
    mark_ = mark;
    return text;
  }

  std::expected<void, std::string> Write(const std::string& text) override {
    std::lock_guard lock(mu_);
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::string temp = folder + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
    if (file.fd < 0) return fail("write", errno);
    struct stat st {};
    if (!writeAll(file.fd, text) || ::fchmod(file.fd, 0644) != 0 || ::fsync(file.fd) != 0 ||
        ::fstat(file.fd, &st) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
      const int err = errno;
      ::unlink(temp.c_str());
      return fail("write", err);
    }
    // The renamed file keeps the inode, size and time it had as the temporary file.
    cached_ = text;
    mark_ = markOf(st);
    return {};
  }

 private:
  std::unexpected<std::string> fail(const char* what, int err) const {
    return std::unexpected("could not " + std::string(what) + " the clipboard file " + path_ + ": " + errnoText(err));
  }

  const std::string path_;
  std::mutex mu_;
  std::optional<std::string> cached_;  // guarded by mu_, as is mark_
  FileMark mark_;
};

}  // namespace

std::shared_ptr<Clipboard> makeFileClipboard(const std::string& path) { return std::make_shared<FileClipboard>(path); }

}  // namespace kx::platform
