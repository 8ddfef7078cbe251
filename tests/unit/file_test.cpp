// The contract of platform/file.hpp, held against the implementation this system builds
// (POSIX or Win32), so that both behave alike where the host relies on them: positioned
// writes of pieces that arrive out of order, part files renamed and removed while still
// open, appended logs, atomic replacement of stored state, names in any script, and the
// identity of files and folders. Where the systems may differ (which error a refused call
// gives), only what the header promises is asserted.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file.hpp"

namespace kx::sys {
namespace {

namespace fs = std::filesystem;

template <typename T>
std::error_code errorOf(const std::expected<T, std::error_code>& result) {
  return result ? std::error_code() : result.error();
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole file, or "<missing>" when it cannot be opened.
std::string readFile(const std::string& path) {
  auto file = File::open(path, OpenMode::read);
  if (!file) return "<missing>";
  std::string text(static_cast<std::size_t>(file->size().value_or(0)), '\0');
  auto got = file->readAt({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, 0);
  if (!got) return "<unreadable: " + got.error().message() + ">";
  text.resize(*got);
  return text;
}

std::string readAt(const File& file, std::size_t size, std::int64_t offset) {
  std::string text(size, '\0');
  auto got = file.readAt({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, offset);
  if (!got) return "<error: " + got.error().message() + ">";
  text.resize(*got);
  return text;
}

void writeFile(const std::string& path, std::string_view text) {
  auto file = File::open(path, OpenMode::truncate);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_FALSE(file->writeAt(bytesOf(text), 0));
}

// A fresh folder for each test. Its name holds a non-ASCII letter: user names, and so the
// temporary folders under them, often have one, and every path the host builds passes
// through it.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() /
              fsPath("kx file Zo\xC3\xAB " + std::to_string(random()) + "-" + std::to_string(random()));
    std::error_code error;
    ASSERT_TRUE(fs::create_directory(folder_, error)) << error.message();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The UTF-8 path of `name` in the folder, as the host builds them.
  std::string pathIn(std::string_view name) const { return utf8Path(folder_ / fsPath(name)); }
  std::string folder() const { return utf8Path(folder_); }
  bool folderIsEmpty() const { return fs::is_empty(folder_); }

  fs::path folder_;
};

using Rename = FileTest;
using Names = FileTest;
using Remove = FileTest;
using FileSystem = FileTest;

TEST_F(FileTest, PositionedWritesAndReadsRoundTrip) {
  const std::string path = pathIn("data.bin");
  auto file = File::open(path, OpenMode::createNew);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // Out of order, leaving a gap, as pieces of an upload arrive.
  ASSERT_FALSE(file->writeAt(bytesOf("world"), 6));
  ASSERT_FALSE(file->writeAt(bytesOf("hello"), 0));
  ASSERT_FALSE(file->writeAt(bytesOf("end"), 20));
  ASSERT_FALSE(file->flush());
  EXPECT_EQ(file->size().value_or(-1), 23);
  EXPECT_EQ(readAt(*file, 11, 0), std::string("hello\0world", 11));
  EXPECT_EQ(readAt(*file, 9, 11), std::string(9, '\0')) << "the gap reads as zeros";
  // Past the end: fewer bytes, then none.
  EXPECT_EQ(readAt(*file, 100, 18), std::string("\0\0end", 5));
  EXPECT_EQ(readAt(*file, 10, 23), "");
  EXPECT_EQ(readAt(*file, 10, 1'000'000), "");
  EXPECT_EQ(readAt(*file, 4, INT64_MAX), "") << "no file reaches past the largest offset";
  EXPECT_EQ(readAt(*file, 0, 0), "");
  // Offsets no file can have (a peer may send any) fail, and the file stays as it was.
  EXPECT_TRUE(file->writeAt(bytesOf("x"), -1));
  EXPECT_TRUE(file->writeAt(bytesOf("xy"), INT64_MAX - 1));
  EXPECT_EQ(readAt(*file, 4, -5).substr(0, 7), "<error:");
  EXPECT_EQ(file->size().value_or(-1), 23);
  EXPECT_FALSE(file->close());
  EXPECT_FALSE(file->isOpen());
  EXPECT_EQ(readFile(path), std::string("hello\0world", 11) + std::string(9, '\0') + "end");
}

// What each mode does with a name that is taken (by "old") and with one that is free.
TEST_F(FileTest, OpenModes) {
  struct Case {
    OpenMode mode;
    bool exists;
    std::errc error;  // std::errc{} when the open succeeds
    std::string contentAfter;
  };
  const Case cases[] = {
      {OpenMode::read, true, {}, "old"},
      {OpenMode::read, false, std::errc::no_such_file_or_directory, "<missing>"},
      {OpenMode::existing, true, {}, "old"},
      {OpenMode::existing, false, std::errc::no_such_file_or_directory, "<missing>"},
      {OpenMode::create, true, {}, "old"},
      {OpenMode::create, false, {}, ""},
      {OpenMode::createNew, true, std::errc::file_exists, "old"},
      {OpenMode::createNew, false, {}, ""},
      {OpenMode::truncate, true, {}, ""},
      {OpenMode::truncate, false, {}, ""},
      {OpenMode::append, true, {}, "old"},
      {OpenMode::append, false, {}, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index));
    const std::string path = pathIn("file " + std::to_string(index++));
    if (c.exists) writeFile(path, "old");
    {
      auto file = File::open(path, c.mode);
      if (c.error == std::errc{}) {
        ASSERT_TRUE(file.has_value()) << file.error().message();
        EXPECT_TRUE(file->isOpen());
      } else {
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error(), c.error) << file.error().message();
      }
    }
    EXPECT_EQ(readFile(path), c.contentAfter);
  }
}

// A link that points nowhere takes its name too: createNew never writes through it to
// wherever it points.
TEST_F(FileTest, CreateNewRefusesALinkThatPointsNowhere) {
  const std::string link = pathIn("photo.jpg");
  std::error_code error;
  fs::create_symlink(folder_ / "elsewhere", fsPath(link), error);
  if (error) GTEST_SKIP() << "this user may not make links here: " << error.message();
  EXPECT_EQ(errorOf(File::open(link, OpenMode::createNew)), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
}

TEST_F(FileTest, ReadOnlyRefusesWrites) {
  const std::string path = pathIn("kept.txt");
  writeFile(path, "kept");
  auto file = File::open(path, OpenMode::read);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  // Which error is the system's own (a descriptor without write access, or access denied).
  EXPECT_TRUE(file->writeAt(bytesOf("lost"), 0));
  EXPECT_TRUE(file->write("lost"));
  EXPECT_EQ(readFile(path), "kept");
}

// A file nobody may write is refused with permission_denied, not opened read only.
TEST_F(FileTest, WritingAReadOnlyFileIsDenied) {
  const std::string path = pathIn("locked.txt");
  writeFile(path, "kept");
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(fsPath(path), readOnly);
  struct Restore {
    fs::path path;
    // Windows does not remove a read-only file, so TearDown could not either.
    ~Restore() {
      std::error_code ignored;
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
    }
  } restore{fsPath(path)};
  if (std::ofstream(fsPath(path), std::ios::app).is_open())
    GTEST_SKIP() << "this user (an administrator) writes read-only files anyway";
  for (const OpenMode mode : {OpenMode::existing, OpenMode::create, OpenMode::truncate, OpenMode::append}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(errorOf(File::open(path, mode)), std::errc::permission_denied);
  }
  EXPECT_EQ(readFile(path), "kept");
}

TEST_F(FileTest, AppendWritesLandAtTheEnd) {
  const std::string path = pathIn("host.log");
  writeFile(path, "one\n");
  {
    auto log = File::open(path, OpenMode::append);
    ASSERT_TRUE(log.has_value()) << log.error().message();
    ASSERT_FALSE(log->write("two\n"));
    // Whatever offset a write names.
    ASSERT_FALSE(log->writeAt(bytesOf("three\n"), 0));
    ASSERT_FALSE(log->flush());
    EXPECT_EQ(readAt(*log, 100, 0), "one\ntwo\nthree\n");
  }
  // Two writers of one log (two hosts started at once) never write over each other.
  auto first = File::open(path, OpenMode::append);
  auto second = File::open(path, OpenMode::append);
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_FALSE(first->write("four\n"));
  ASSERT_FALSE(second->write("five\n"));
  ASSERT_FALSE(first->write("six\n"));
  EXPECT_EQ(readFile(path), "one\ntwo\nthree\nfour\nfive\nsix\n");
}

TEST_F(FileTest, WriteFollowsThePosition) {
  const std::string path = pathIn("settings.json");
  auto file = File::open(path, OpenMode::truncate);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_FALSE(file->write("{\"a\":"));
  ASSERT_FALSE(file->write(std::string(100000, '1')));
  ASSERT_FALSE(file->write("}"));
  ASSERT_FALSE(file->close());
  EXPECT_EQ(readFile(path), "{\"a\":" + std::string(100000, '1') + "}");
}

TEST_F(FileTest, ResizeCutsAndExtends) {
  auto file = File::open(pathIn("part"), OpenMode::createNew);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_FALSE(file->writeAt(bytesOf("0123456789"), 0));
  ASSERT_FALSE(file->resize(4));
  EXPECT_EQ(file->size().value_or(-1), 4);
  EXPECT_EQ(readAt(*file, 10, 0), "0123");
  ASSERT_FALSE(file->resize(6));
  EXPECT_EQ(readAt(*file, 10, 0), std::string("0123\0\0", 6));
  EXPECT_TRUE(file->resize(-1));
  EXPECT_EQ(file->size().value_or(-1), 6);
}

// Neither a closed file nor the husk a move leaves behind reaches any file (a reused
// descriptor or handle could be another one).
TEST_F(FileTest, ClosedAndMovedFromFilesRefuseWork) {
  auto opened = File::open(pathIn("f"), OpenMode::createNew);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  File moved = std::move(*opened);
  EXPECT_TRUE(moved.isOpen());
  EXPECT_FALSE(opened->isOpen());
  ASSERT_FALSE(moved.close());
  for (const File* file : {&*opened, &moved}) {
    EXPECT_TRUE(file->writeAt(bytesOf("x"), 0));
    EXPECT_TRUE(file->write("x"));
    EXPECT_TRUE(file->flush());
    EXPECT_TRUE(file->resize(0));
    EXPECT_TRUE(errorOf(file->size()));
    EXPECT_EQ(readAt(*file, 1, 0).substr(0, 7), "<error:");
  }
  EXPECT_FALSE(moved.close()) << "a second close does nothing";
  EXPECT_EQ(readFile(pathIn("f")), "");
  File empty;
  EXPECT_FALSE(empty.isOpen());
}

TEST_F(Rename, NoReplaceRefusesATakenNameAndChangesNothing) {
  const std::string from = pathIn("photo.jpg.part");
  const std::string to = pathIn("photo.jpg");
  writeFile(from, "new");
  writeFile(to, "old");
  const std::error_code taken = renameNoReplace(from, to);
  if (taken == std::errc::operation_not_supported) GTEST_SKIP() << "this file system cannot rename that way";
  EXPECT_EQ(taken, std::errc::file_exists) << taken.message();
  EXPECT_EQ(readFile(from), "new");
  EXPECT_EQ(readFile(to), "old");
  // A free name is taken.
  const std::string free = pathIn("photo (1).jpg");
  EXPECT_FALSE(renameNoReplace(from, free));
  EXPECT_EQ(readFile(free), "new");
  EXPECT_EQ(readFile(from), "<missing>");
  EXPECT_EQ(renameNoReplace(from, pathIn("other")), std::errc::no_such_file_or_directory);
}

TEST_F(Rename, ReplacingReplaces) {
  const std::string from = pathIn("settings.json.tmp");
  const std::string to = pathIn("settings.json");
  writeFile(from, "new");
  writeFile(to, "old");
  EXPECT_FALSE(renameReplacing(from, to));
  EXPECT_EQ(readFile(to), "new");
  EXPECT_EQ(readFile(from), "<missing>");
  // And a free name.
  writeFile(from, "newer");
  EXPECT_FALSE(renameReplacing(from, pathIn("free")));
  EXPECT_EQ(readFile(pathIn("free")), "newer");
  EXPECT_EQ(renameReplacing(from, to), std::errc::no_such_file_or_directory);
  EXPECT_EQ(readFile(to), "new");
}

// A part file is renamed to its final name while the upload still holds it, and a
// cancelled one is removed while open; the open file keeps working on the same file.
TEST_F(Rename, OpenFileIsRenamedAndRemoved) {
  const std::string part = pathIn("video.mp4.part");
  const std::string final = pathIn("video.mp4");
  auto file = File::open(part, OpenMode::createNew);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_FALSE(file->writeAt(bytesOf("first"), 0));
  ASSERT_FALSE(renameReplacing(part, final));
  ASSERT_FALSE(file->writeAt(bytesOf(" second"), 5));
  ASSERT_FALSE(file->flush());
  EXPECT_EQ(readFile(final), "first second");
  EXPECT_EQ(readFile(part), "<missing>");
  // A rename that refuses to replace works on an open file as well.
  const std::string kept = pathIn("video (1).mp4");
  ASSERT_FALSE(renameNoReplace(final, kept));
  EXPECT_FALSE(removeFile(kept));
  EXPECT_EQ(readAt(*file, 100, 0), "first second") << "the open file still reads the removed one";
  ASSERT_FALSE(file->close());
  EXPECT_TRUE(folderIsEmpty());
  // The names are free again.
  auto again = File::open(kept, OpenMode::createNew);
  EXPECT_TRUE(again.has_value()) << again.error().message();
}

TEST_F(Names, NonAsciiNamesAreKeptByteForByte) {
  for (const std::string name : {
           "Zo\xC3\xAB \xE2\x80\x93 \xE5\x86\x99\xE7\x9C\x9F.txt",  // Zoë – 写真.txt
           "\xF0\x9F\x98\x80 smile.png",                            // outside the BMP
           "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",      // Привет, no extension
       }) {
    SCOPED_TRACE(name);
    const std::string path = pathIn(name);
    writeFile(path, name);
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(folder_)) listed.push_back(utf8Path(entry.path().filename()));
    ASSERT_EQ(listed, std::vector<std::string>{name});
    // A path the host joins as text (the folder from its settings, the name from a peer).
    EXPECT_EQ(readFile(folder() + "/" + name), name);
    EXPECT_FALSE(removeFile(path));
    EXPECT_TRUE(folderIsEmpty());
  }
}

TEST_F(Remove, GoneIsNotAnErrorAndFoldersStay) {
  EXPECT_FALSE(removeFile(pathIn("never there")));
  EXPECT_FALSE(removeFile(pathIn("no folder/never there")));
  const std::string sub = pathIn("sub");
  fs::create_directory(fsPath(sub));
  // Which error is the system's own (a folder is not a file, or access denied).
  EXPECT_TRUE(removeFile(sub)) << "a folder is not removed";
  EXPECT_TRUE(fs::is_directory(fsPath(sub)));
}

TEST_F(FileSystem, OneFolderIsOneFileSystem) {
  writeFile(pathIn("a"), "a");
  writeFile(pathIn("b"), "b");
  const auto a = fileSystemOf(pathIn("a"));
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(fileSystemOf(pathIn("b")).value_or(~*a), *a);
  EXPECT_EQ(fileSystemOf(folder()).value_or(~*a), *a) << "folders too";
  EXPECT_EQ(errorOf(fileSystemOf(pathIn("missing"))), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(syncFolder(folder()));
  // Either the whole file system is flushed, or the caller is told to flush each file.
  const std::error_code synced = syncFileSystem(folder());
  EXPECT_TRUE(!synced || synced == std::errc::operation_not_supported) << synced.message();
}

TEST_F(FileSystem, IdentityFollowsTheFileNotTheName) {
  const std::string a = pathIn("a");
  writeFile(a, "a");
  writeFile(pathIn("b"), "b");
  const auto first = identityOf(a);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->fileSystem, fileSystemOf(a).value_or(0));
  EXPECT_NE(identityOf(pathIn("b")).value_or(*first), *first);
  ASSERT_FALSE(renameReplacing(a, pathIn("renamed")));
  EXPECT_EQ(identityOf(pathIn("renamed")).value_or(FileIdentity{}), *first);
  fs::create_hard_link(fsPath(pathIn("renamed")), fsPath(pathIn("link")));
  EXPECT_EQ(identityOf(pathIn("link")).value_or(FileIdentity{}), *first) << "a second name of the file";
  // A folder has one too, the same whichever name reaches it, and not its parent's.
  fs::create_directory(fsPath(pathIn("sub")));
  const auto folderIdentity = identityOf(folder());
  ASSERT_TRUE(folderIdentity.has_value()) << folderIdentity.error().message();
  EXPECT_EQ(identityOf(pathIn("sub/..")).value_or(FileIdentity{}), *folderIdentity);
  EXPECT_NE(identityOf(pathIn("sub")).value_or(*folderIdentity), *folderIdentity);
  EXPECT_EQ(errorOf(identityOf(pathIn("missing"))), std::errc::no_such_file_or_directory);
}

// A zero byte would end the name early at the system call, so that another file ("a") is
// made, renamed or removed: every call refuses such a name and nothing is created.
TEST_F(FileTest, NamesHoldingAZeroByteAreRefused) {
  const std::string path = pathIn(std::string("a\0b", 3));
  const std::string other = pathIn("x");
  EXPECT_EQ(errorOf(File::open(path, OpenMode::create)), std::errc::invalid_argument);
  EXPECT_EQ(renameReplacing(path, other), std::errc::invalid_argument);
  EXPECT_EQ(renameNoReplace(other, path), std::errc::invalid_argument);
  EXPECT_EQ(removeFile(path), std::errc::invalid_argument);
  EXPECT_EQ(errorOf(fileSystemOf(path)), std::errc::invalid_argument);
  EXPECT_EQ(errorOf(identityOf(path)), std::errc::invalid_argument);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

}  // namespace
}  // namespace kx::sys
