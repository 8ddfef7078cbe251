#include "logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>

namespace kx {

struct Logger::Sink {
  int fd = STDOUT_FILENO;
  bool owned = false;
  std::mutex mu;  // keeps the rare partial write of one line ahead of the next line

  ~Sink() {
    if (owned) ::close(fd);
  }
};

Logger::Logger(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}

Logger Logger::toStdout() { return Logger(std::make_shared<Sink>()); }

Logger Logger::open(const std::string& dataDir) {
  std::string path = dataDir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "lite.log";
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kMaxKeptBytes) ::unlink(path.c_str());
  auto sink = std::make_shared<Sink>();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    sink->fd = fd;
    sink->owned = true;
  }
  return Logger(std::move(sink));
}

bool Logger::toFile() const { return sink_->owned; }

void Logger::line(std::string_view text) const {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::size_t stampLen = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

  std::string out;
  out.reserve(stampLen + text.size() + 1);
  out.append(stamp, stampLen);
  out.append(text);
  if (out.back() != '\n') out += '\n';

  std::lock_guard lock(sink_->mu);
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(sink_->fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Logger::appendNumber(std::string& out, long long n) { out += std::to_string(n); }

void Logger::appendNumber(std::string& out, unsigned long long n) { out += std::to_string(n); }

void Logger::appendNumber(std::string& out, double d) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, result.ptr);
}

}  // namespace kx
