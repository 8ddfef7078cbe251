// The program log: one line per event, each starting with the local date and time.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>

namespace kx {

class Logger {
 public:
  // Largest "lite.log" that is kept at start; a bigger one is replaced by a new file.
  static constexpr long long kMaxKeptBytes = 2LL * 1024 * 1024;

  // Lines go to standard output.
  static Logger toStdout();
  // Lines go to "lite.log" in `dataDir`. A file larger than kMaxKeptBytes is deleted first
  // (one of exactly that size is appended to). Opened write-only, create, append, 0644.
  // When it cannot be opened the logger writes to standard output instead (toFile() false).
  static Logger open(const std::string& dataDir);

  // Whether lines go to the log file rather than standard output.
  bool toFile() const;

  // Writes "YYYY/MM/DD HH:MM:SS " (local time) + text + "\n" with a single write(2), so
  // lines from many threads and processes never interleave. A text that already ends with
  // a line feed gets no second one. Write errors are ignored: logging never stops the host.
  // Returns once the line is written (after every line posted before it).
  void line(std::string_view text) const;

  // The same line, stamped now but written by the logger's own thread, in order with every
  // other line: for callers that must not wait on the disk (the host logs while holding
  // its mutex). At most kMaxQueuedBytes wait at once; lines past that are counted and the
  // count is logged instead of them.
  void post(std::string_view text) const;
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{1024} * 1024;

  // The values joined by single spaces: strings as they are, numbers in decimal, booleans
  // as true/false, and a range of such values in square brackets, space-separated.
  template <class... T>
  void log(const T&... values) const {
    std::string text;
    (appendValue(text, values), ...);
    line(text);
  }

  // Copies share the same destination.
  Logger(const Logger&) = default;
  Logger& operator=(const Logger&) = default;

 private:
  struct Sink;
  explicit Logger(std::shared_ptr<Sink> sink);
  static std::string stamped(std::string_view text);

  static void appendNumber(std::string& out, long long n);
  static void appendNumber(std::string& out, unsigned long long n);
  static void appendNumber(std::string& out, double d);

  template <class T>
  static void appendOne(std::string& out, const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      out += std::string_view(value);
    } else if constexpr (std::is_same_v<T, bool>) {
      out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, char>) {
      out += value;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      appendNumber(out, static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<T>) {
      appendNumber(out, static_cast<unsigned long long>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      appendNumber(out, static_cast<double>(value));
    } else if constexpr (std::ranges::input_range<T>) {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ' ';
        first = false;
        appendOne(out, item);
      }
      out += ']';
    } else {
      static_assert(sizeof(T) == 0, "Logger::log takes strings, numbers, booleans and ranges of them");
    }
  }

  template <class T>
  static void appendValue(std::string& out, const T& value) {
    if (!out.empty()) out += ' ';
    appendOne(out, value);
  }

  std::shared_ptr<Sink> sink_;
};

}  // namespace kx
