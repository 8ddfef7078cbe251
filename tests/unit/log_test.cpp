/*
 * Exercises kx::Logger through a real file: how an old file is kept or replaced, the permissions
 * of a new one, the line prefix, the joining of values, and writing from several threads. The
 * fixture makes a fresh folder for each test and reads the log back from disk, in most tests while
 * the logger is still open, so a line has to be readable there once the call returns. The last
 * test puts a pipe in the file's place to show that post() returns without waiting for the reader.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/log/logger.hpp"

namespace fs = std::filesystem;

namespace {

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kx-log-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so dir_ can be set from tmpl only after this
    // call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string logPath() const { return dir_ + "/lite.log"; }
  // The stream is a temporary that truncates the file and closes at the end of the statement, so
  // the bytes are on file before a logger opens it.
  void writeOld(std::size_t size) const { std::ofstream(logPath(), std::ios::binary) << std::string(size, 'x'); }
  std::string contents() const {
    std::ifstream in(logPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(contents());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string dir_;
};

// The limit is inclusive: 2097152 bytes stay and the new line is appended, while 2097153 bytes are
// thrown away and the file holds the new line alone.
TEST_F(LogFile, KeepsExactlyTwoMebibytesAndReplacesOneByteMore) {
  struct Case {
    std::size_t oldSize;
    bool kept;
  } cases[] = {{2097152, true}, {2097153, false}, {10, true}};
  for (const auto& c : cases) {
    writeOld(c.oldSize);
    auto log = kx::Logger::open(dir_);
    ASSERT_TRUE(log.toFile());
    log.line("started");
    const std::string text = contents();
    // The date is arbitrary because the prefix has a fixed width: 19 characters, a space, then
    // "started" and a newline make 28 bytes. The 10-byte case therefore ends at 38.
    const std::size_t newLine = std::string("2024/01/01 00:00:00 started\n").size();
    EXPECT_EQ(text.size(), (c.kept ? c.oldSize : 0) + newLine) << c.oldSize;
    EXPECT_EQ(text.compare(text.size() - 8, 8, "started\n"), 0);
  }
}

TEST_F(LogFile, CreatesTheFileWithMode0644) {
  // With the mask at 0, the mode given at creation reaches the file unchanged. Under a common mask
  // of 022, a request for 0666 would also end up as 0644 and hide the difference.
  const mode_t old = ::umask(0);
  kx::Logger::open(dir_).line("x");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(LogFile, FallsBackToStdoutWhenTheFolderIsMissing) {
  auto log = kx::Logger::open(dir_ + "/missing/deeper");
  EXPECT_FALSE(log.toFile());
  // Capturing starts after open(), so the text checked below comes from line() alone.
  testing::internal::CaptureStdout();
  log.line("to stdout");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" to stdout\n"), std::string::npos);
}

TEST_F(LogFile, PrefixesLocalDateAndTime) {
  auto log = kx::Logger::open(dir_);
  log.line("hello world");
  // A message that already ends in a newline must not produce an empty third line, which the size
  // check below would notice.
  log.line("already ended\n");
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u) << contents();
  const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(got[0], prefix)) << got[0];
  // The prefix "YYYY/MM/DD HH:MM:SS " is 20 characters, so the message starts at index 20.
  EXPECT_EQ(got[0].substr(20), "hello world");
  EXPECT_EQ(got[1].substr(20), "already ended");
  // The date is today's local date.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(today, sizeof today, "%Y/%m/%d", &tm);
  EXPECT_EQ(got[0].substr(0, 10), today);
}

TEST_F(LogFile, JoinsValuesLikePrintln) {
  auto log = kx::Logger::open(dir_);
  const std::vector<std::string> urls = {"http://192.168.1.20:53533", "http://10.0.0.5:53533"};
  // A list counts as one value, printed in brackets with spaces between its elements.
  log.log("Tavrin Lite", "1.5.2", "host on", urls, "port", 53533);
  // A space goes between the values even after a string ending in "=", and the largest unsigned
  // 64-bit number must not turn negative.
  log.log(std::string("n="), -7, 2.5, true, 18446744073709551615ull);
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(20),
            "Tavrin Lite 1.5.2 host on [http://192.168.1.20:53533 http://10.0.0.5:53533] port 53533");
  EXPECT_EQ(got[1].substr(20), "n= -7 2.5 true 18446744073709551615");
}

TEST_F(LogFile, ConcurrentLinesNeverInterleave) {
  auto log = kx::Logger::open(dir_);
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy of the logger, so the copies have to coordinate their writes
    // to the one file.
    threads.emplace_back([log, t] {
      // Long lines make a torn write visible.
      const std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log.log(t, body);
    });
  }
  for (auto& th : threads) th.join();
  const auto got = lines();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& l : got) {
    // 20 characters of prefix, the thread's digit and a space, then 3000 letters: 3022 in all. The
    // digit is a single character because there are fewer than ten threads.
    ASSERT_EQ(l.size(), 20u + 2u + 3000u) << l.substr(0, 40);
    const int t = l[20] - '0';
    EXPECT_EQ(l.substr(22), std::string(3000, static_cast<char>('a' + t)));
  }
}

// The host logs while holding its mutex: posting a line must never wait for the file, even
// when the file does not take anything (a hung disk; here a pipe nobody reads).
TEST_F(LogFile, PostedLinesNeverWaitAndKeepTheirOrder) {
  ASSERT_EQ(::mkfifo(logPath().c_str(), 0644), 0);
  // O_NONBLOCK lets the read end open at once although nobody writes yet. It has to exist before
  // the logger opens the pipe, since opening a pipe for writing alone needs a reader.
  const int reader = ::open(logPath().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    auto log = kx::Logger::open(dir_);
    ASSERT_TRUE(log.toFile());
    const std::string body(200, 'p');
    const auto start = std::chrono::steady_clock::now();
    // 2000 lines of about 220 bytes: far more than a pipe holds before a write blocks.
    for (int i = 0; i < 2000; ++i) log.post(std::to_string(i) + " " + body);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "posting waited for the file";
    // Now read everything; the logger's thread finishes its writes meanwhile.
    std::string all;
    std::thread drain([&] {
      ::fcntl(reader, F_SETFL, 0);  // blocking reads until the logger closes its end
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(reader, buf, sizeof buf);
        // read() returns 0 once the write end is closed, which ends the loop.
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
      }
    });
    log = kx::Logger::toStdout();  // the last copy of the file's logger goes: it writes what is left and closes
    // The thread appends to the string without a lock, so it must have finished before the text is
    // parsed.
    drain.join();
    std::istringstream in(all);
    int expected = 0;
    // Comparing each line's number with a running count reveals a lost, repeated or reordered
    // line.
    for (std::string l; std::getline(in, l); ++expected) ASSERT_EQ(l.substr(20), std::to_string(expected) + " " + body);
    EXPECT_EQ(expected, 2000);
  }
  ::close(reader);
}

}  // namespace
