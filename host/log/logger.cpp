#include "logger.hpp"

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/file.hpp"
#include "platform/system.hpp"

namespace kx {

// Where lines go, and the queue of lines waiting for the writer thread. Every line, posted
// or not, goes through the queue, so lines keep their order; line() waits for its own.
struct Logger::Sink {
  sys::File file;  // standard output when not open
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

  // A line that cannot be written is dropped: the log has nowhere to report it.
  void writeAll(std::string_view text) const {
    if (file.isOpen()) {
      (void)file.write(text);
      return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
};

Logger::Logger(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}

Logger Logger::toStdout() { return Logger(std::make_shared<Sink>()); }

Logger Logger::open(const std::string& dataDir) {
  std::string path = dataDir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "lite.log";
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(sys::fsPath(path), ec);
  if (!ec && size > static_cast<std::uintmax_t>(kMaxKeptBytes)) (void)sys::removeFile(path);
  auto sink = std::make_shared<Sink>();
  if (auto file = sys::File::open(path, sys::OpenMode::append)) sink->file = std::move(*file);
  return Logger(std::move(sink));
}

bool Logger::toFile() const { return sink_->file.isOpen(); }

std::string Logger::stamped(std::string_view text) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  const std::tm local = sys::localTime(now);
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
