// The file pickers, run against stand-in "zenity" and "kdialog" programs placed first on
// PATH: they record the arguments they get and print what the test tells them to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "platform/linux/file_picker.hpp"
#include "platform/linux/spawn.hpp"
#include "tests/unit/support/env_var.hpp"

namespace fs = std::filesystem;
using namespace kx::platform;
using kx::testkit::EnvVar;

namespace {

class FilePicker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs started side by side apart, and the test name keeps tests within
    // one process apart.
    dir_ = fs::temp_directory_path() / ("kx-picker-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that died before TearDown may have left a folder of this
    // name with an old "args" file in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    // Only the stand-ins: a real picker installed on this machine must not be found.
    path_.emplace("PATH", (dir_ / "bin").c_str());
    display_.emplace("DISPLAY", ":99");
    wayland_.emplace("WAYLAND_DISPLAY", nullptr);
  }
  void TearDown() override {
    // The PATH override ends before the folder it names is deleted.
    path_.reset();
    fs::remove_all(dir_);
  }

  // A stand-in picker: writes each argument followed by a NUL to "args", prints the lines
  // of `output` and exits with `status`.
  void standIn(const std::string& name, const std::string& output, int status) {
    // The text goes through a file instead of into the script, so quotes, percent signs and
    // backslashes in it need no shell escaping.
    std::ofstream(dir_ / "out") << output;
    const fs::path script = dir_ / "bin" / name;
    // IFS= and -r keep blanks and backslashes in a line as they are, and the -n test keeps a last
    // line that has no newline. The stream is a temporary, closed at the end of this statement, so
    // the script is complete before it can be run.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << (dir_ / "args").string()
                          << "'\n"
                          // Shell built-ins only, as PATH holds nothing but the stand-ins.
                          << "while IFS= read -r l || [ -n \"$l\" ]; do printf '%s\\n' \"$l\"; done < '"
                          << (dir_ / "out").string() << "'\n"
                          << "exit " << status << "\n";
    // A newly written file has no execute bit, and without one the script could not be started.
    fs::permissions(script, fs::perms::owner_all);
  }

  std::vector<std::string> argsReceived() const {
    std::ifstream in(dir_ / "args", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
  }

  fs::path dir_;
  std::optional<EnvVar> path_, display_, wayland_;
};

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST_F(FilePicker, ZenityGetsTheTitleAndOptionsOfEachMode) {
  struct Case {
    std::string mode;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  };
  // The last case is a mode pickFiles does not know: it has to behave like "files".
  const std::vector<Case> cases = {
      {"files", {"--file-selection", "--multiple", "--separator=\n", "--title=Choose files to send"}, {"--directory"}},
      {"media",
       {"--multiple", "--title=Choose photos and videos to send", "--file-filter=All files | *"},
       {"--directory"}},
      {"folder", {"--file-selection", "--directory", "--title=Choose a folder to send"}, {"--multiple"}},
      {"anything else", {"--multiple", "--title=Choose files to send"}, {"--directory"}},
  };
  standIn("zenity", "", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto picked = pickFiles(c.mode);
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_TRUE(picked->empty());
    const auto args = argsReceived();
    for (const auto& e : c.expected) EXPECT_TRUE(has(args, e)) << e;
    for (const auto& a : c.absent) EXPECT_FALSE(has(args, a)) << a;
  }
}

TEST_F(FilePicker, MediaFilterListsEveryPhotoAndVideoExtension) {
  standIn("zenity", "", 1);
  ASSERT_TRUE(pickFiles("media"));
  std::string filter;
  for (const auto& a : argsReceived())
    if (a.starts_with("--file-filter=Photos and videos | ")) filter = a;
  ASSERT_FALSE(filter.empty());
  // What follows the prefix is a list such as "*.jpg *.png", split here at white space so that
  // patterns are compared whole and not as parts of longer ones.
  std::istringstream words(filter.substr(std::string("--file-filter=Photos and videos | ").size()));
  std::vector<std::string> patterns{std::istream_iterator<std::string>(words), {}};
  // The loop runs over the picker's own table, so an extension added there is checked without a
  // change here.
  for (const char* ext : kMediaExtensions) EXPECT_TRUE(has(patterns, std::string("*.") + ext)) << ext;
  EXPECT_TRUE(has(patterns, "*.JPG"));
  EXPECT_FALSE(has(patterns, "*.txt"));
}

TEST_F(FilePicker, OutputBecomesTheListOfPaths) {
  struct Case {
    std::string output;
    std::vector<std::string> paths;
  };
  // Together the cases fix the parsing: a byte order mark, carriage returns, blank lines and outer
  // spaces go, while inner spaces and "|" stay part of a path. The second output has three lines,
  // of which the empty middle one is dropped, leaving two paths.
  const std::vector<Case> cases = {
      {"/home/a/one.jpg\n/home/a/two words.png\n", {"/home/a/one.jpg", "/home/a/two words.png"}},
      {"\xEF\xBB\xBF/x/bom.txt\r\n\r\n  /x/padded.txt  \n", {"/x/bom.txt", "/x/padded.txt"}},
      {"/x/no-line-end|with pipe", {"/x/no-line-end|with pipe"}},
      {"\n\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    standIn("zenity", c.output, 0);
    auto picked = pickFiles("files");
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, c.paths);
  }
}

TEST_F(FilePicker, CancelGivesNoPathsAndFailuresAreExplained) {
  // The status decides before the output does: with status 1 the printed path must not be
  // returned.
  standIn("zenity", "/ignored\n", 1);
  auto cancelled = pickFiles("files");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());

  // A status other than 0 and 1 is a failure, not a cancel. Only the start of the message is fixed
  // by this test.
  standIn("zenity", "", 5);
  auto failed = pickFiles("files");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not open the file dialog: ")) << failed.error();
}

TEST_F(FilePicker, KdialogIsTheFallbackAndGetsSeparateOutput) {
  // Only kdialog is in "bin", so zenity cannot be found and the fallback is taken.
  standIn("kdialog", "/k/a.mp4\n/k/b.mov\n", 0);
  auto picked = pickFiles("media");
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(*picked, (std::vector<std::string>{"/k/a.mp4", "/k/b.mov"}));
  const auto args = argsReceived();
  EXPECT_TRUE(has(args, "--getopenfilename"));
  EXPECT_TRUE(has(args, "--separate-output"));
  EXPECT_TRUE(has(args, "Choose photos and videos to send"));

  ASSERT_TRUE(pickFiles("folder"));
  EXPECT_TRUE(has(argsReceived(), "--getexistingdirectory"));
  EXPECT_TRUE(has(argsReceived(), "Choose a folder to send"));
}

TEST_F(FilePicker, WithoutPickerOrDesktopTheDialogCannotOpen) {
  auto none = pickFiles("files");  // no stand-in yet
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "could not open the file dialog: neither zenity nor kdialog is installed");

  standIn("zenity", "/x\n", 0);
  // This hides the fixture's DISPLAY value. As a local it is destroyed before display_, so the two
  // overrides end in reverse order.
  EnvVar noDisplay("DISPLAY", nullptr);
  auto headless = pickFiles("files");
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error(), "could not open the file dialog: no desktop session");
}

TEST(RunAndCapture, KeepsOutputUpToTheLimitAndReportsTheStatus) {
  // Six bytes against a limit of 4 leave "abcd". Reaching the limit is no error: the program's own
  // status, 0, is still reported.
  auto ran = runAndCapture({"printf", "abcdef"}, 4);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->status, 0);
  EXPECT_EQ(ran->output, "abcd");

  // A program that cannot be started gives an error instead of a result with a status.
  auto missing = runAndCapture({"kx-no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not start kx-no-such-program-here")) << missing.error();
}
