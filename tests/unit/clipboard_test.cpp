// This PC's clipboard: the file that stands for it in tests, and the desktop clipboard
// through wl-clipboard, xclip or xsel, here played by stand-in scripts that keep the
// "clipboard" in a file and log every call with its arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/file_clipboard.hpp"
#include "platform/linux/tool_clipboard.hpp"
#include "tests/unit/support/env_var.hpp"
#include "tests/unit/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kx::platform;
using kx::testkit::EnvVar;

namespace {

class TempFolder : public ::testing::Test {
 protected:
  std::string at(const std::string& rel) const { return dir_ + "/" + rel; }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  kx::testkit::TempDir temp_;
  std::string dir_ = temp_.path.string();
};

// ---- the file clipboard ----

using FileClip = TempFolder;

TEST_F(FileClip, WriteThenReadGivesTheTextBackWithNothingElseLeft) {
  auto clip = makeFileClipboard(at("clip.txt"));
  for (const std::string text : {"héllo wörld — ✓ 😀 日本語\nsecond line\n", "short", "", "x\r\ny"}) {
    ASSERT_TRUE(clip->Write(text));
    auto got = clip->Read();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, text);
    EXPECT_EQ(slurp(at("clip.txt")), text);
    // A fresh reader, with nothing cached, sees the same.
    auto fresh = makeFileClipboard(at("clip.txt"))->Read();
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, text);
  }
  struct stat st {};
  ASSERT_EQ(::stat(at("clip.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(FileClip, AMissingFileOrFolderIsAnErrorNamingIt) {
  auto missing = makeFileClipboard(at("none.txt"));
  auto got = missing->Read();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find(at("none.txt")), std::string::npos) << got.error();
  EXPECT_NE(got.error().find("No such file"), std::string::npos) << got.error();

  auto noFolder = makeFileClipboard(at("no/such/folder/clip.txt"));
  auto wrote = noFolder->Write("x");
  ASSERT_FALSE(wrote);
  EXPECT_NE(wrote.error().find("could not write the clipboard file"), std::string::npos) << wrote.error();
}

// The change check: a rewrite that keeps the inode, the size and the modification time is
// not read (the cached text comes back), so the 600 ms poll costs one stat; any real change
// is seen at once.
TEST_F(FileClip, ReadsTheFileAgainOnlyWhenItsMarkMoves) {
  const std::string path = at("clip.txt");
  put(path, "aaaa");
  auto clip = makeFileClipboard(path);
  ASSERT_EQ(clip->Read().value_or("?"), "aaaa");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  put(path, "bbbb");  // same inode, same size
  const timespec keep[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), keep, 0), 0);
  EXPECT_EQ(clip->Read().value_or("?"), "aaaa") << "the file was read although its mark did not move";

  timespec moved[2] = {before.st_atim, before.st_mtim};
  moved[1].tv_nsec = (moved[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), moved, 0), 0);
  EXPECT_EQ(clip->Read().value_or("?"), "bbbb") << "a nanosecond's move of the time is a change";

  put(path, "ccccc");  // another size
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), moved, 0), 0);
  EXPECT_EQ(clip->Read().value_or("?"), "ccccc");

  put(at("other.txt"), "ddddd");  // another file renamed over it, same size and time
  ASSERT_EQ(::utimensat(AT_FDCWD, at("other.txt").c_str(), moved, 0), 0);
  fs::rename(at("other.txt"), path);
  EXPECT_EQ(clip->Read().value_or("?"), "ddddd");

  ASSERT_TRUE(clip->Write("eeeee"));
  EXPECT_EQ(clip->Read().value_or("?"), "eeeee");
}

// ---- the desktop clipboard through its tools ----

// The stand-ins keep the clipboard in state/clip and append each call, as the program's name
// and its arguments joined by single spaces, to state/calls. Files in state/ steer them:
// "hang" makes any call sleep, "stamp" holds xclip's TIMESTAMP answer, "events" is what the
// Wayland watcher follows (each line appended is a change), "nowatch" makes the watcher fail
// as on a compositor that cannot watch, "linger" leaves a process holding xclip's output
// open after a copy, "noread" makes a copy end at once without reading its input.
constexpr const char* kFakeTool = R"SH(#!/bin/sh
d='@STATE@'
PATH=/usr/bin:/bin
tool=${0##*/}
line=$tool; for a in "$@"; do line="$line $a"; done
printf '%s\n' "$line" >> "$d/calls"  # one write: the watcher and a read may log at once
if [ -e "$d/hang" ]; then echo $$ > "$d/hang.pid"; exec sleep 30; fi
copy() {
  if [ -e "$d/noread" ]; then exit 3; fi
  cat > "$d/clip.new" && mv "$d/clip.new" "$d/clip"
}
case "$tool" in
  wl-copy) copy ;;
  wl-paste)
    if [ "$1" = --watch ]; then
      if [ -e "$d/nowatch" ]; then
        echo 'Watch mode requires a compositor that supports wlroots data-control protocol' >&2; exit 1
      fi
      exec tail -n +1 -f "$d/events"
    fi
    [ -e "$d/clip" ] || { echo 'No selection' >&2; exit 1; }
    cat "$d/clip" ;;
  xclip)
    case "$*" in
      *' -i') copy
        if [ -e "$d/linger" ]; then sleep 30 & echo $! > "$d/linger.pid"; fi ;;
      *TIMESTAMP)
        [ -e "$d/stamp" ] || { echo 'Error: target TIMESTAMP not available' >&2; exit 1; }
        cat "$d/stamp" ;;
      *)
        [ -e "$d/clip" ] || { echo 'Error: target UTF8_STRING not available' >&2; exit 1; }
        cat "$d/clip" ;;
    esac ;;
  xsel)
    if [ "$2" = --input ]; then copy; else cat "$d/clip" 2>/dev/null || true; fi ;;
esac
)SH";

class ToolClip : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    fs::create_directories(at("bin"));
    fs::create_directories(at("state"));
    put(at("state/events"), "");
    std::string script = kFakeTool;
    script.replace(script.find("@STATE@"), 7, at("state"));
    for (const char* name : {"wl-paste", "wl-copy", "xclip", "xsel"}) install(name, script);
  }

  // Starts over with a new folder and new stand-ins, for tests that try several set-ups.
  void fresh() {
    fs::remove_all(dir_);
    SetUp();
  }

  void install(const std::string& name, const std::string& script) {
    put(at("bin/" + name), script);
    fs::permissions(at("bin/" + name), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  void uninstall(const std::string& name) { fs::remove(at("bin/" + name)); }

  ClipSession session(const char* wayland, const char* display) const {
    return ClipSession{wayland ? wayland : "", display ? display : "", at("bin")};
  }

  // A clipboard over the stand-ins for the session; on Wayland with the X11 stand-ins to fall
  // back on, as makeClipboard sets it up.
  std::shared_ptr<Clipboard> open(const ClipSession& s, ToolClipboardOptions options = {}) {
    auto tools = findClipTools(s);
    EXPECT_TRUE(tools);
    if (!tools) return nullptr;
    if (tools->tool == ClipTool::WlClipboard && !options.fallback) options.fallback = findX11ClipTools(s);
    return makeToolClipboard(*tools, options);
  }

  std::vector<std::string> calls() const {
    std::ifstream in(at("state/calls"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  void clearCalls() const { fs::remove(at("state/calls")); }
  std::size_t countCalls(const std::string& line) const {
    const auto all = calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }

  // Waits for something the stand-ins do in the background (the watcher's line reaching the
  // clipboard, say); fails the test after 10 s.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }
  pid_t pidIn(const std::string& rel) const {
    std::string text = slurp(at(rel));
    return text.empty() ? -1 : std::stoi(text);
  }
};

constexpr const char* kWlRead = "wl-paste --no-newline --type text";
constexpr const char* kXclipRead = "xclip -selection clipboard -o -t UTF8_STRING";
constexpr const char* kXclipMark = "xclip -selection clipboard -o -t TIMESTAMP";

TEST_F(ToolClip, TheOptionsThenTheSessionThenTheInstalledToolsDecide) {
  struct Case {
    const char* name;
    const char* clipFile;
    bool noClipboard;
    const char* wayland;
    const char* display;
    std::vector<std::string> missing;
    const char* wantFirstCall;  // what a Read runs first; null: no clipboard at all
  } cases[] = {
      {"no display", nullptr, false, nullptr, nullptr, {}, nullptr},
      {"empty display variables", nullptr, false, "", "", {}, nullptr},
      {"switched off", nullptr, true, "wayland-0", ":0", {}, nullptr},
      {"Wayland", nullptr, false, "wayland-0", ":0", {}, kWlRead},
      {"Wayland without wl-copy", nullptr, false, "wayland-0", ":0", {"wl-copy"}, kXclipMark},
      {"Wayland only, no wl-clipboard", nullptr, false, "wayland-0", nullptr, {"wl-paste"}, nullptr},
      {"X11", nullptr, false, nullptr, ":0", {}, kXclipMark},
      {"X11 without xclip", nullptr, false, nullptr, ":0", {"xclip"}, "xsel --clipboard --output"},
      {"X11 without tools", nullptr, false, nullptr, ":0", {"xclip", "xsel"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    for (const auto& m : c.missing) uninstall(m);
    EnvVar path("PATH", at("bin").c_str());
    EnvVar wayland("WAYLAND_DISPLAY", c.wayland);
    EnvVar display("DISPLAY", c.display);
    put(at("state/clip"), "text");
    auto clip = makeClipboard("", c.noClipboard);
    if (!c.wantFirstCall) {
      EXPECT_EQ(clip, nullptr);
      continue;
    }
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->Read().value_or("?"), "text");
    auto made = calls();
    made.erase(std::remove(made.begin(), made.end(), "wl-paste --watch wc -c"), made.end());
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.front(), c.wantFirstCall);
  }
  // A clipboard file wins over everything, even the switch.
  EnvVar display("DISPLAY", ":0");
  put(at("state/clip"), "from the file");
  clearCalls();
  auto file = makeClipboard(at("state/clip"), true);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Read().value_or("?"), "from the file");
  EXPECT_TRUE(calls().empty());
}

TEST_F(ToolClip, EachToolGetsItsOwnArgumentVector) {
  struct Case {
    const char* wayland;
    const char* display;
    std::vector<std::string> missing;
    std::vector<std::string> write, read;
  } cases[] = {
      {"wayland-0", nullptr, {}, {"wl-copy --type text/plain;charset=utf-8", kWlRead}, {kWlRead}},
      {nullptr, ":0", {}, {"xclip -selection clipboard -i", kXclipMark, kXclipRead}, {kXclipMark, kXclipRead}},
      {nullptr,
       ":0",
       {"xclip"},
       {"xsel --clipboard --input", "xsel --clipboard --output"},
       {"xsel --clipboard --output"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write.front());
    fresh();
    for (const auto& m : c.missing) uninstall(m);
    put(at("state/stamp"), "1000");
    auto clip = open(session(c.wayland, c.display));
    // The write is read back once, to be sure it took.
    ASSERT_TRUE(clip->Write("hi there"));
    auto wrote = calls();
    wrote.erase(std::remove(wrote.begin(), wrote.end(), "wl-paste --watch wc -c"), wrote.end());
    EXPECT_EQ(wrote, c.write);
    EXPECT_EQ(slurp(at("state/clip")), "hi there");
    // Now something else is copied.
    clearCalls();
    put(at("state/clip"), "from elsewhere");
    put(at("state/stamp"), "2000");
    std::ofstream(at("state/events"), std::ios::app) << "15\n";
    ASSERT_TRUE(eventually([&] { return clip->Read().value_or("") == "from elsewhere"; }));
    auto read = calls();
    read.resize(std::min(read.size(), c.read.size()));
    EXPECT_EQ(read, c.read);
  }
}

TEST_F(ToolClip, XclipReadsTheTextAgainOnlyWhenTheTimestampMoves) {
  put(at("state/clip"), "first");
  put(at("state/stamp"), "5001");
  auto clip = open(session(nullptr, ":0"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(clip->Read().value_or("?"), "first");
  EXPECT_EQ(countCalls(kXclipRead), 1u);
  EXPECT_EQ(countCalls(kXclipMark), 5u);

  // The stamp is what counts: a text changed under the same stamp is not looked at...
  put(at("state/clip"), "second");
  EXPECT_EQ(clip->Read().value_or("?"), "first");
  // ...and a new owner is.
  put(at("state/stamp"), "5002");
  EXPECT_EQ(clip->Read().value_or("?"), "second");
  EXPECT_EQ(countCalls(kXclipRead), 2u);

  // An owner without a usable time (none, or 0) is read on every call.
  for (const char* stamp : {"", "0"}) {
    clearCalls();
    if (*stamp) put(at("state/stamp"), stamp);
    else fs::remove(at("state/stamp"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(clip->Read().value_or("?"), "second");
    EXPECT_EQ(countCalls(kXclipRead), 3u) << "stamp '" << stamp << "'";
  }

  // A write settles with the new stamp: the next reads are answered from memory.
  put(at("state/stamp"), "6000");
  ASSERT_TRUE(clip->Write("mine"));
  clearCalls();
  EXPECT_EQ(clip->Read().value_or("?"), "mine");
  EXPECT_EQ(countCalls(kXclipRead), 0u);
}

TEST_F(ToolClip, WaylandReadsAgainOnlyAfterTheWatcherSeesAChange) {
  put(at("state/clip"), "first");
  auto clip = open(session("wayland-0", nullptr));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(clip->Read().value_or("?"), "first");
  EXPECT_EQ(countCalls(kWlRead), 1u) << "no change was reported, so one read is enough";
  EXPECT_EQ(countCalls("wl-paste --watch wc -c"), 1u);

  put(at("state/clip"), "second");
  EXPECT_EQ(clip->Read().value_or("?"), "first") << "nothing reported yet";
  std::ofstream(at("state/events"), std::ios::app) << "6\n";
  ASSERT_TRUE(eventually([&] { return clip->Read().value_or("") == "second"; }));
  const auto reads = countCalls(kWlRead);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(clip->Read().value_or("?"), "second");
  EXPECT_EQ(countCalls(kWlRead), reads);

  // The clipboard's own write is answered from memory at once; the watcher's line for it
  // costs one more read, which gives the same text.
  ASSERT_TRUE(clip->Write("mine"));
  EXPECT_EQ(clip->Read().value_or("?"), "mine");
  std::ofstream(at("state/events"), std::ios::app) << "4\n";
  ASSERT_TRUE(eventually([&] {
    clip->Read();
    return countCalls(kWlRead) > reads + 1;
  }));
  EXPECT_EQ(clip->Read().value_or("?"), "mine");

  // The watcher is stopped with the clipboard.
  std::string pid;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string cmd = slurp(entry.path().string() + "/cmdline");
    if (cmd.find(at("state/events")) != std::string::npos) pid = entry.path().filename();
  }
  ASSERT_FALSE(pid.empty());
  clip.reset();
  EXPECT_FALSE(fs::exists("/proc/" + pid + "/cmdline") && !slurp("/proc/" + pid + "/cmdline").empty());
}

TEST_F(ToolClip, WaylandWithoutWatchingTurnsToTheX11Tools) {
  put(at("state/nowatch"), "");
  put(at("state/clip"), "text");
  put(at("state/stamp"), "77");
  auto clip = open(session("wayland-0", ":0"));
  ASSERT_TRUE(eventually([&] {
    clip->Read();
    return countCalls(kXclipRead) > 0;
  }));
  clearCalls();
  EXPECT_EQ(clip->Read().value_or("?"), "text");
  EXPECT_EQ(calls(), std::vector<std::string>{kXclipMark});

  // Without X11 tools, wl-paste is run on every read.
  fresh();
  put(at("state/nowatch"), "");
  put(at("state/clip"), "text");
  auto wayOnly = open(session("wayland-0", nullptr));
  ASSERT_TRUE(eventually([&] {
    clearCalls();
    wayOnly->Read();
    wayOnly->Read();
    return countCalls(kWlRead) == 2;
  }));
}

TEST_F(ToolClip, AnEmptyClipboardReadsAsEmptyTextAndOtherFailuresAsErrors) {
  for (const auto& [wayland, display] :
       {std::pair{"wayland-0", (const char*)nullptr}, std::pair{(const char*)nullptr, ":0"}}) {
    fresh();
    auto clip = open(session(wayland, display));
    auto got = clip->Read();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "");
  }
  fresh();
  uninstall("xclip");
  auto xsel = open(session(nullptr, ":0"));
  EXPECT_EQ(xsel->Read().value_or("?"), "");

  // Any other complaint is an error naming the tool and what it said.
  install("xclip", "#!/bin/sh\necho \"Error: Can't open display: :9\" >&2\nexit 1\n");
  auto broken = open(session(nullptr, ":9"));
  auto got = broken->Read();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "xclip failed: Error: Can't open display: :9");
  install("xclip", "#!/bin/sh\nexit 4\n");
  auto wrote = open(session(nullptr, ":9"))->Write("x");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), "xclip failed with exit status 4");
}

TEST_F(ToolClip, AToolThatHangsIsKilledAtTheDeadline) {
  ToolClipboardOptions quick;
  quick.deadline = std::chrono::milliseconds(300);
  for (const char* display : {":0", ":1"}) {
    fresh();
    if (std::string(display) == ":1") uninstall("xclip");
    auto clip = open(session(nullptr, display), quick);
    put(at("state/hang"), "");
    for (int op = 0; op < 2; ++op) {
      fs::remove(at("state/hang.pid"));
      std::string failed = "(it did not fail)";
      if (op == 0) {
        if (auto r = clip->Read(); !r) failed = r.error();
      } else if (auto w = clip->Write("x"); !w) {
        failed = w.error();
      }
      EXPECT_NE(failed.find("did not finish within 300 ms"), std::string::npos) << failed;
      const pid_t pid = pidIn("state/hang.pid");
      ASSERT_GT(pid, 0);
      EXPECT_FALSE(alive(pid)) << "the tool was left running";
    }
  }
}

TEST_F(ToolClip, ACopyThatLeavesAProcessBehindDoesNotHoldUpWrite) {
  put(at("state/linger"), "");
  put(at("state/stamp"), "1");
  auto clip = open(session(nullptr, ":0"));
  ASSERT_TRUE(clip->Write("served in the background"));
  const pid_t server = pidIn("state/linger.pid");
  ASSERT_GT(server, 0);
  EXPECT_TRUE(alive(server)) << "Write returned only once the background process was gone";
  ::kill(server, SIGKILL);
  EXPECT_EQ(clip->Read().value_or("?"), "served in the background");
}

TEST_F(ToolClip, TextsReachTheToolsByteForByteAndNulIsRefused) {
  const std::string marker = at("pwned");
  std::string big(1 << 20, 'a');  // far more than a pipe holds at once
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = '\n';
  const std::vector<std::string> texts = {"$(touch " + marker + ")",
                                          "`touch " + marker + "`; touch " + marker,
                                          "it's \"quoted\" \\ and\nmore\nlines\n",
                                          "  spaces  ",
                                          "-i",
                                          "ünïcödé ✓ 😀",
                                          big};
  for (const char* display : {":0", ":1"}) {
    fresh();
    if (std::string(display) == ":1") uninstall("xclip");
    auto clip = open(session(nullptr, display));
    for (const auto& text : texts) {
      ASSERT_TRUE(clip->Write(text));
      EXPECT_EQ(slurp(at("state/clip")), text);
      EXPECT_EQ(clip->Read().value_or("?"), text);
    }
    EXPECT_FALSE(fs::exists(marker));
    auto refused = clip->Write(std::string("a\0b", 3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a text with a NUL character cannot go on the clipboard");
    // What another program put there with a NUL in it reads up to the NUL.
    put(at("state/clip"), std::string("before\0after", 12));
    EXPECT_EQ(clip->Read().value_or("?"), "before");
  }
}

TEST_F(ToolClip, ACopyThatStopsReadingItsInputFailsWithoutHarm) {
  uninstall("xclip");
  put(at("state/noread"), "");
  auto clip = open(session(nullptr, ":0"));
  // Without care, writing into the closed pipe would end this process with SIGPIPE.
  auto wrote = clip->Write(std::string(1 << 20, 'z'));
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), "xsel failed with exit status 3");
}

TEST_F(ToolClip, AnOverlongTextIsCutAtACharacterBoundary) {
  ToolClipboardOptions small;
  small.maxText = 10;
  uninstall("xclip");
  auto clip = open(session(nullptr, ":0"), small);
  struct Case {
    std::string text, want;
  } cases[] = {
      {"0123456789", "0123456789"}, {"0123456789abc", "0123456789"},
      {"01234567é", "01234567é"},    // ten bytes: é fits exactly
      {"012345678éz", "012345678"},  // the cap falls inside é
      {"0123456😀xyz", "0123456"},    // inside a four-byte character
      {"012345😀xyz", "012345😀"},     // the four bytes fit exactly
  };
  for (const auto& c : cases) {
    put(at("state/clip"), c.text);
    EXPECT_EQ(clip->Read().value_or("?"), c.want) << c.text;
  }
}

}  // namespace
