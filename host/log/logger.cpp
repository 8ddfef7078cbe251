#include "logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace kx {

// Where lines go, and the queue of lines waiting for the writer thread. Every line, posted
// or not, goes through the queue, so lines keep their order; line() waits for its own.
struct Logger::Sink {
  int fd = STDOUT_FILENO;
  bool owned = false;
  std::mutex mu;
  std::condition_variable wake;     // lines arrived, or stop
  std::condition_variable written;  // `done` moved on
  std::deque<std::string> queue;
  std::size_t queuedBytes = 0;
  std::size_t droppedLines = 0;   // posted while the queue was full
  std::uint64_t queuedCount = 0;  // lines ever queued
  std::uint64_t done = 0;         // lines ever written (or given up on)
  bool stop = false;
  std::thread writer;

  ~Sink() {
    if (writer.joinable()) {
      {
        std::lock_guard lock(mu);
        stop = true;
      }
      wake.notify_one();
      writer.join();
    }
    if (owned) ::close(fd);
  }

  // Queues a stamped line; returns its number. Starts the writer on first use. mu held.
  std::uint64_t queueL(std::string line) {
    if (!writer.joinable()) writer = std::thread([this] { run(); });
    queuedBytes += line.size();
    queue.push_back(std::move(line));
    wake.notify_one();
    return ++queuedCount;
  }

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      if (queue.empty()) return;
      std::deque<std::string> batch;
      batch.swap(queue);
      queuedBytes = 0;
      lock.unlock();
      for (const auto& l : batch) writeAll(l);
      lock.lock();
      done += batch.size();
      written.notify_all();
    }
  }

  void writeAll(std::string_view rest) const {
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

Logger::Logger(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}

Logger Logger::toStdout() { return Logger(std::make_shared<Sink>()); }

Logger Logger::open(const std::string& dataDir) {
  std::string path = dataDir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "lite.log";
  struct stat st {};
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

std::string Logger::stamped(std::string_view text) {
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
  return out;
}

void Logger::line(std::string_view text) const {
  std::unique_lock lock(sink_->mu);
  const std::uint64_t mine = sink_->queueL(stamped(text));
  sink_->written.wait(lock, [&] { return sink_->done >= mine; });
}

void Logger::post(std::string_view text) const {
  std::string line = stamped(text);
  std::lock_guard lock(sink_->mu);
  if (sink_->queuedBytes + line.size() > kMaxQueuedBytes) {
    ++sink_->droppedLines;
    return;
  }
  if (sink_->droppedLines > 0) {
    sink_->queueL(stamped(std::to_string(sink_->droppedLines) + " log lines dropped: too many at once"));
    sink_->droppedLines = 0;
  }
  sink_->queueL(std::move(line));
}

void Logger::appendNumber(std::string& out, long long n) { out += std::to_string(n); }

void Logger::appendNumber(std::string& out, unsigned long long n) { out += std::to_string(n); }

void Logger::appendNumber(std::string& out, double d) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, result.ptr);
}

}  // namespace kx
