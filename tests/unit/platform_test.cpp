/*
 * Tests the Linux side of the platform layer: default folders, the search for a browser, starting
 * programs, and opening the dashboard or a file. Each test builds its own world from a temporary
 * folder and changed environment variables, which are put back afterwards. Real programs are
 * replaced by shell scripts that record their arguments, so the tests can compare exactly what was
 * passed. For programs started in the background, the record goes through a FIFO, which makes the
 * reader wait for the script.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/programs.hpp"
#include "platform/linux/spawn.hpp"
#include "platform/shell.hpp"

namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  // An absent value removes the variable, while an empty string sets it to empty. The tests rely
  // on the difference.
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change saves the old value. Tests set the same variable repeatedly in loops,
    // and saving again would record the test's own value as the original.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // The text is copied because the pointer from getenv may no longer be valid after the
      // variable is changed.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Variables that did not exist before are removed again rather than left empty.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// GoogleTest creates a new fixture object for each test, and env_ is restored when that object is
// destroyed, after TearDown has deleted the folder.
class Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kx-platform-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the final path can be copied only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(const std::string& rel) const { return dir_ + "/" + rel; }

  void writeFile(const std::string& rel, const std::string& text, mode_t mode = 0644) const {
    fs::create_directories(fs::path(at(rel)).parent_path());
    // The temporary stream is closed at the end of this statement. Linux refuses to execute a file
    // that is still open for writing, and the stubs are run soon after.
    std::ofstream(at(rel)) << text;
    ::chmod(at(rel).c_str(), mode);
  }

  // A program that writes each of its arguments on a line of $KX_ARGS_OUT.
  void stub(const std::string& rel, const std::string& extra = "") const {
    // The redirection covers the whole loop, so the output is opened once and a FIFO's reader sees
    // one complete record. The quoted "$@" keeps spaces and empty arguments intact. The extra text
    // runs after the arguments are written, so it can set the exit status.
    writeFile(rel, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$KX_ARGS_OUT\"\n" + extra, 0755);
  }

  static std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Reads what a detached stub writes into a FIFO: opening blocks until the stub opens it
  // for writing, reading ends when it closes it, so no waiting on a clock is needed.
  std::string makeFifo() {
    std::string path = at("args.fifo");
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // returning a string.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The variable must be set before the stub starts, since a child receives its environment at
    // that moment.
    env_.set("KX_ARGS_OUT", path);
    return path;
  }

  std::string dir_;
  EnvGuard env_;
};

// An empty APPDATA counts as unset, a trailing slash is not doubled, and a relative
// XDG_CONFIG_HOME is ignored in favour of the home folder.
TEST_F(Platform, DataDirFollowsAppDataThenXdgThenHome) {
  struct Case {
    std::optional<std::string> appData, xdg;
    std::string want;
  } cases[] = {
      {dir_ + "/roaming", dir_ + "/xdg", dir_ + "/roaming/Tavrin Lite"},
      {"", dir_ + "/xdg/", dir_ + "/xdg/Tavrin Lite"},
      {std::nullopt, std::nullopt, dir_ + "/home/.config/Tavrin Lite"},
      {std::nullopt, "relative/xdg", dir_ + "/home/.config/Tavrin Lite"},
  };
  env_.set("HOME", dir_ + "/home");
  for (const auto& c : cases) {
    env_.set("APPDATA", c.appData);
    env_.set("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(kx::platform::defaultDataDir(), c.want);
  }
}

// The last assignment in the file wins, and the key must match in full, so XDG_DOWNLOAD_DIRX has
// no effect. $HOME, ${HOME} and escaped quotes are resolved, while a relative path is rejected and
// the Downloads folder is used instead.
TEST_F(Platform, DownloadsFollowUserDirsFile) {
  const std::string home = dir_ + "/home";
  env_.set("HOME", home);
  // Cleared so that settings of the account running the tests cannot change the result.
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("XDG_DOWNLOAD_DIR", std::nullopt);
  struct Case {
    std::optional<std::string> file;
    std::string want;
  } cases[] = {
      {std::nullopt, home + "/Downloads/Tavrin"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home + "/Téléchargements/Tavrin"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl/Tavrin"},
      {"XDG_DOWNLOAD_DIR=\"${HOME}/My \\\"Files\\\"\"\n", home + "/My \"Files\"/Tavrin"},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second/Tavrin"},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", home + "/Downloads/Tavrin"},
      {"XDG_DOWNLOAD_DIRX=\"/wrong\"\n", home + "/Downloads/Tavrin"},
  };
  for (const auto& c : cases) {
    // Removes the previous row's file so that a row without one really has none. On the first pass
    // there is nothing to remove, which is not an error.
    fs::remove(at("home/.config/user-dirs.dirs"));
    if (c.file) writeFile("home/.config/user-dirs.dirs", *c.file);
    EXPECT_EQ(kx::platform::defaultDownloads(), c.want) << c.file.value_or("(no file)");
  }
}

// The two variables play separate parts: XDG_CONFIG_HOME says where the file is, and HOME is what
// $HOME inside it stands for.
TEST_F(Platform, DownloadsReadUserDirsFromXdgConfigHome) {
  env_.set("HOME", at("home"));
  env_.set("XDG_CONFIG_HOME", at("cfg"));
  writeFile("cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
  EXPECT_EQ(kx::platform::defaultDownloads(), at("home/Dl/Tavrin"));
}

// The first folder holds a chromium that cannot be executed and an executable microsoft-edge, yet
// google-chrome in the last folder is expected. Once an executable chromium appears in c, that is
// the answer. The path also contains an empty entry, which must not disturb the search.
TEST_F(Platform, FindBrowserTakesTheFirstExecutableCandidate) {
  writeFile("a/chromium", "not executable", 0644);
  stub("a/microsoft-edge");
  stub("b/google-chrome");
  fs::create_directories(at("c/chromium-browser"));  // a folder is not a program
  const std::string path = at("a") + "::" + at("c") + ":" + at("b");
  EXPECT_EQ(kx::platform::findBrowser(path), at("b/google-chrome"));
  stub("c/chromium");
  EXPECT_EQ(kx::platform::findBrowser(path), at("c/chromium"));
  EXPECT_EQ(kx::platform::findBrowser(at("empty")), "");
  EXPECT_EQ(kx::platform::findBrowser(""), "");
}

// Either variable is enough for a desktop, and one set to an empty string counts as missing.
TEST_F(Platform, MakeShellIsHeadlessWithoutADisplay) {
  struct Case {
    std::optional<std::string> display, wayland;
    bool desktop;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {"", "", false},
      {":0", std::nullopt, true},
      {std::nullopt, "wayland-0", true},
  };
  for (const auto& c : cases) {
    env_.set("DISPLAY", c.display);
    env_.set("WAYLAND_DISPLAY", c.wayland);
    // A new shell is made for each row, after the variables are set, because the answer has to
    // reflect the current environment.
    EXPECT_EQ(kx::platform::makeShell()->desktop(), c.desktop)
        << c.display.value_or("-") << " " << c.wayland.value_or("-");
  }
}

TEST_F(Platform, HeadlessOpenUIPrintsTheAddressOnStdout) {
  env_.set("DISPLAY", std::nullopt);
  env_.set("WAYLAND_DISPLAY", std::nullopt);
  auto shell = kx::platform::makeShell();
  testing::internal::CaptureStdout();
  shell->openUI("http://127.0.0.1:53530/?hostKey=abc");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open the host window at http://127.0.0.1:53530/?hostKey=abc\n");
  // Without a display, opening is refused even for a folder that exists.
  EXPECT_FALSE(shell->shellOpen(dir_));
}

TEST_F(Platform, SpawnPassesArgumentsUnchanged) {
  // Exit status 3 cannot be mistaken for plain success, so it shows that the program's own status
  // is returned.
  stub("bin/echo-args", "exit 3\n");
  env_.set("KX_ARGS_OUT", at("args.txt"));
  // If a shell interpreted these, "*" would expand, the quotes would vanish, and the touch
  // commands would create a file that is checked for below. The empty string must survive as an
  // argument of its own.
  const std::vector<std::string> args = {
      "two words", "it's \"quoted\"", "x; touch " + at("pwned"), "$(touch " + at("pwned") + ")", "*", "`id`", "",
      "-rf"};
  std::vector<std::string> argv = {at("bin/echo-args")};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto status = kx::platform::runAndWait(argv);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 3);
  // The stub writes one argument per line, so this comparison works as long as no argument
  // contains a newline.
  EXPECT_EQ(readLines(at("args.txt")), args);
  EXPECT_FALSE(fs::exists(at("pwned")));
}

TEST_F(Platform, SpawnFindsProgramsOnPathAndReportsMissingOnes) {
  stub("bin/kx-stub");
  // PATH now holds the stub folder alone. The stub still runs because its first line names /bin/sh
  // by full path.
  env_.set("PATH", at("bin"));
  env_.set("KX_ARGS_OUT", at("args.txt"));
  const auto ran = kx::platform::runAndWait({"kx-stub", "hello"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(readLines(at("args.txt")), std::vector<std::string>{"hello"});

  // A program that cannot be started is an error with a message, not an exit status, so callers
  // can tell it from a program that ran and failed.
  const auto missing = kx::platform::runAndWait({"kx-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "could not start kx-no-such-program: No such file or directory");
  EXPECT_FALSE(kx::platform::spawnDetached({"kx-no-such-program"}));
}

// Both programs are available, so this also shows that a browser with an app mode is preferred to
// xdg-open.
TEST_F(Platform, DesktopOpenUIStartsAnAppWindow) {
  stub("bin/chromium");
  stub("bin/xdg-open");
  env_.set("PATH", at("bin"));
  env_.set("DISPLAY", ":0");
  // Cleared in case the surrounding environment sets it, which would select the default browser
  // instead.
  env_.set("KX_NO_APPWINDOW", std::nullopt);
  const std::string fifo = makeFifo();
  kx::platform::makeShell()->openUI("http://127.0.0.1:53531/?hostKey=k1");
  EXPECT_EQ(readLines(fifo),
            (std::vector<std::string>{"--app=http://127.0.0.1:53531/?hostKey=k1", "--window-size=1060,800"}));
}

TEST_F(Platform, DesktopOpenUIUsesTheDefaultBrowserWhenAsked) {
  // The additional line makes a wrongly started chromium stand out from the output of xdg-open.
  stub("bin/chromium", "echo chromium >> \"$KX_ARGS_OUT\"\n");
  stub("bin/xdg-open");
  env_.set("PATH", at("bin"));
  env_.set("DISPLAY", ":0");
  env_.set("KX_NO_APPWINDOW", "1");
  const std::string fifo = makeFifo();
  kx::platform::makeShell()->openUI("http://127.0.0.1:53530/?hostKey=k2");
  // The default browser gets the bare address, without the --app and window size options.
  EXPECT_EQ(readLines(fifo), std::vector<std::string>{"http://127.0.0.1:53530/?hostKey=k2"});
}

TEST_F(Platform, DesktopOpenUIFallsBackToTheDefaultBrowserWithoutAnAppModeBrowser) {
  stub("bin/xdg-open");
  stub("bin/firefox");  // a browser, but not one with an app mode
  env_.set("PATH", at("bin"));
  env_.set("DISPLAY", ":0");
  env_.set("KX_NO_APPWINDOW", std::nullopt);
  const std::string fifo = makeFifo();
  kx::platform::makeShell()->openUI("http://127.0.0.1:53532/?hostKey=k3");
  EXPECT_EQ(readLines(fifo), std::vector<std::string>{"http://127.0.0.1:53532/?hostKey=k3"});
}

// A relative path that begins with a dash gets "./" in front, so gio cannot take it for an option.
// The semicolon and spaces stay inside that single argument.
TEST_F(Platform, ShellOpenKeepsPathsFromBeingReadAsOptions) {
  stub("bin/gio");  // no xdg-open here: gio is the fallback opener
  env_.set("PATH", at("bin"));
  env_.set("DISPLAY", ":0");
  const std::string fifo = makeFifo();
  auto shell = kx::platform::makeShell();
  // Must be an ASSERT: if nothing was started, no writer would ever open the FIFO and the read
  // below would block for good.
  ASSERT_TRUE(shell->shellOpen("--help; rm -rf ~.txt"));
  EXPECT_EQ(readLines(fifo), (std::vector<std::string>{"open", "./--help; rm -rf ~.txt"}));
}

TEST_F(Platform, ShellOpenFailsClearlyWithoutAnOpener) {
  // This folder does not exist, so neither xdg-open nor gio can be found, whatever is installed on
  // the machine.
  env_.set("PATH", at("nothing-here"));
  env_.set("DISPLAY", ":0");
  const auto opened = kx::platform::makeShell()->shellOpen(at("file.txt"));
  ASSERT_FALSE(opened);
  // The requested file lies under the temporary folder, so finding that folder's name in the
  // message would reveal a leaked path.
  EXPECT_EQ(opened.error().find(dir_), std::string::npos) << "the error must not carry the path";
  EXPECT_FALSE(opened.error().empty());
}

}  // namespace
