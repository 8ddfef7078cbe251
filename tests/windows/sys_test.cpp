// The system calls of platform/file.hpp, system.hpp and network.hpp against the real Win32
// calls (run under Wine on the build machine): what the host relies on when it receives
// files (positioned writes, part files renamed and removed while open, names in any script)
// and when it looks at its network.
#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/network.hpp"
#include "platform/system.hpp"
#include "platform/windows/console_stop.hpp"
#include "platform/windows/file_error.hpp"
#include "tests/windows/support.hpp"

namespace kx::sys {
namespace {

using platform::windows::test_support::TempFolder;

template <typename T>
std::error_code errorOf(const std::expected<T, std::error_code>& result) {
  return result ? std::error_code() : result.error();
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The UTF-8 path of `name` in `folder`, as the host builds them.
std::string pathIn(const TempFolder& folder, std::string_view name) { return utf8Path(folder.path() / fsPath(name)); }

void writeFile(const std::string& path, std::string_view text) {
  auto file = File::open(path, OpenMode::truncate);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_FALSE(file->writeAt(bytesOf(text), 0));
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

TEST(File, PositionedWritesAndReadsRoundTrip) {
  TempFolder folder(L"sys io");
  auto file = File::open(pathIn(folder, "data.bin"), OpenMode::createNew);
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
  EXPECT_EQ(readAt(*file, 0, 0), "");
  // Offsets from another device are checked before they reach the system.
  EXPECT_EQ(file->writeAt(bytesOf("x"), -1), std::errc::invalid_argument);
  EXPECT_EQ(file->writeAt(bytesOf("xy"), INT64_MAX - 1), std::errc::file_too_large);
  EXPECT_EQ(readAt(*file, 4, -5).substr(0, 7), "<error:");
  EXPECT_EQ(readAt(*file, 4, INT64_MAX), "");
  EXPECT_FALSE(file->close());
  EXPECT_FALSE(file->isOpen());
  EXPECT_EQ(readFile(pathIn(folder, "data.bin")), std::string("hello\0world", 11) + std::string(9, '\0') + "end");
}

// What each mode does with a name that is taken (by "old") and with one that is free.
TEST(File, OpenModes) {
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
  TempFolder folder(L"sys modes");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index));
    const std::string path = pathIn(folder, "file " + std::to_string(index++));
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

TEST(File, ReadOnlyRefusesWrites) {
  TempFolder folder(L"sys read");
  const std::string path = pathIn(folder, "kept.txt");
  writeFile(path, "kept");
  auto file = File::open(path, OpenMode::read);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->writeAt(bytesOf("lost"), 0), std::errc::permission_denied);
  EXPECT_EQ(file->write("lost"), std::errc::permission_denied);
  EXPECT_EQ(readFile(path), "kept");
}

TEST(File, AppendWritesLandAtTheEnd) {
  TempFolder folder(L"sys append");
  const std::string path = pathIn(folder, "host.log");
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

TEST(File, WriteFollowsThePosition) {
  TempFolder folder(L"sys write");
  const std::string path = pathIn(folder, "settings.json");
  auto file = File::open(path, OpenMode::truncate);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_FALSE(file->write("{\"a\":"));
  ASSERT_FALSE(file->write(std::string(100000, '1')));
  ASSERT_FALSE(file->write("}"));
  ASSERT_FALSE(file->close());
  EXPECT_EQ(readFile(path), "{\"a\":" + std::string(100000, '1') + "}");
}

TEST(File, ResizeCutsAndExtends) {
  TempFolder folder(L"sys resize");
  const std::string path = pathIn(folder, "part");
  auto file = File::open(path, OpenMode::createNew);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_FALSE(file->writeAt(bytesOf("0123456789"), 0));
  ASSERT_FALSE(file->resize(4));
  EXPECT_EQ(file->size().value_or(-1), 4);
  EXPECT_EQ(readAt(*file, 10, 0), "0123");
  ASSERT_FALSE(file->resize(6));
  EXPECT_EQ(readAt(*file, 10, 0), std::string("0123\0\0", 6));
  EXPECT_EQ(file->resize(-1), std::errc::invalid_argument);
  EXPECT_EQ(file->size().value_or(-1), 6);
}

TEST(File, ClosedAndMovedFromFilesRefuseWork) {
  TempFolder folder(L"sys closed");
  auto opened = File::open(pathIn(folder, "f"), OpenMode::createNew);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  File moved = std::move(*opened);
  EXPECT_TRUE(moved.isOpen());
  EXPECT_FALSE(opened->isOpen());
  ASSERT_FALSE(moved.close());
  for (const File* file : {&*opened, &moved}) {
    EXPECT_EQ(file->writeAt(bytesOf("x"), 0), std::errc::bad_file_descriptor);
    EXPECT_EQ(file->write("x"), std::errc::bad_file_descriptor);
    EXPECT_EQ(file->flush(), std::errc::bad_file_descriptor);
    EXPECT_EQ(file->resize(0), std::errc::bad_file_descriptor);
    EXPECT_EQ(errorOf(file->size()), std::errc::bad_file_descriptor);
    EXPECT_EQ(readAt(*file, 1, 0).substr(0, 7), "<error:");
  }
  EXPECT_FALSE(moved.close()) << "a second close does nothing";
  File empty;
  EXPECT_FALSE(empty.isOpen());
}

TEST(Rename, NoReplaceRefusesATakenNameAndChangesNothing) {
  TempFolder folder(L"sys norepl");
  const std::string from = pathIn(folder, "photo.jpg.part");
  const std::string to = pathIn(folder, "photo.jpg");
  writeFile(from, "new");
  writeFile(to, "old");
  EXPECT_EQ(renameNoReplace(from, to), std::errc::file_exists);
  EXPECT_EQ(readFile(from), "new");
  EXPECT_EQ(readFile(to), "old");
  // A free name is taken.
  const std::string free = pathIn(folder, "photo (1).jpg");
  EXPECT_FALSE(renameNoReplace(from, free));
  EXPECT_EQ(readFile(free), "new");
  EXPECT_EQ(readFile(from), "<missing>");
  EXPECT_EQ(renameNoReplace(from, pathIn(folder, "other")), std::errc::no_such_file_or_directory);
}

TEST(Rename, ReplacingReplaces) {
  TempFolder folder(L"sys repl");
  const std::string from = pathIn(folder, "settings.json.tmp");
  const std::string to = pathIn(folder, "settings.json");
  writeFile(from, "new");
  writeFile(to, "old");
  EXPECT_FALSE(renameReplacing(from, to));
  EXPECT_EQ(readFile(to), "new");
  EXPECT_EQ(readFile(from), "<missing>");
  // And a free name.
  writeFile(from, "newer");
  EXPECT_FALSE(renameReplacing(from, pathIn(folder, "free")));
  EXPECT_EQ(readFile(pathIn(folder, "free")), "newer");
}

// A part file is renamed to its final name while the upload still holds it, and a
// cancelled one is removed while open; the handle keeps working on the same file.
TEST(Rename, OpenFileIsRenamedAndRemoved) {
  TempFolder folder(L"sys open");
  const std::string part = pathIn(folder, "video.mp4.part");
  const std::string final = pathIn(folder, "video.mp4");
  auto file = File::open(part, OpenMode::createNew);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_FALSE(file->writeAt(bytesOf("first"), 0));
  ASSERT_FALSE(renameReplacing(part, final));
  ASSERT_FALSE(file->writeAt(bytesOf(" second"), 5));
  ASSERT_FALSE(file->flush());
  EXPECT_EQ(readFile(final), "first second");
  EXPECT_EQ(readFile(part), "<missing>");
  // A rename that refuses to replace works on an open file as well.
  const std::string kept = pathIn(folder, "video (1).mp4");
  ASSERT_FALSE(renameNoReplace(final, kept));
  EXPECT_EQ(removeFile(kept), std::error_code());
  EXPECT_EQ(readAt(*file, 100, 0), "first second") << "the open handle still reads the removed file";
  ASSERT_FALSE(file->close());
  EXPECT_FALSE(std::filesystem::exists(fsPath(kept)));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  // The names are free again.
  auto again = File::open(kept, OpenMode::createNew);
  EXPECT_TRUE(again.has_value()) << again.error().message();
}

TEST(Names, NonAsciiNamesAreKeptByteForByte) {
  TempFolder folder(L"sys names");
  for (const std::string name : {
           "Zo\xC3\xAB \xE2\x80\x93 \xE5\x86\x99\xE7\x9C\x9F.txt",  // Zoë – 写真.txt
           "\xF0\x9F\x98\x80 smile.png",                            // outside the BMP
           "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",      // Привет, no extension
       }) {
    const std::string path = pathIn(folder, name);
    writeFile(path, name);
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      listed.push_back(utf8Path(entry.path().filename()));
    ASSERT_EQ(listed, std::vector<std::string>{name});
    EXPECT_EQ(readFile(utf8Path(folder.path()) + "\\" + name), name);
    EXPECT_FALSE(removeFile(path));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
}

// A name that is not UTF-8, or holds a NUL (which would cut it short), never reaches the
// system: nothing is created under another name.
TEST(Names, BadTextIsRefused) {
  TempFolder folder(L"sys bad");
  const std::string base = utf8Path(folder.path()) + "\\";
  for (const std::string& name : {std::string("a\xFF") + "b", std::string("\xED\xA0\x80"), std::string("a\0b", 3)}) {
    const std::string path = base + name;
    EXPECT_EQ(errorOf(File::open(path, OpenMode::create)), std::errc::invalid_argument);
    EXPECT_EQ(renameReplacing(path, base + "x"), std::errc::invalid_argument);
    EXPECT_EQ(renameNoReplace(base + "x", path), std::errc::invalid_argument);
    EXPECT_EQ(removeFile(path), std::errc::invalid_argument);
    EXPECT_EQ(errorOf(fileSystemOf(path)), std::errc::invalid_argument);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(Remove, GoneIsNotAnErrorAndFoldersStay) {
  TempFolder folder(L"sys remove");
  EXPECT_FALSE(removeFile(pathIn(folder, "never there")));
  EXPECT_FALSE(removeFile(pathIn(folder, "no folder\\never there")));
  const std::string sub = pathIn(folder, "sub");
  std::filesystem::create_directory(fsPath(sub));
  EXPECT_TRUE(removeFile(sub)) << "a folder is not removed";
  EXPECT_TRUE(std::filesystem::is_directory(fsPath(sub)));
}

TEST(FileSystem, OneFolderIsOneFileSystem) {
  TempFolder folder(L"sys fs");
  writeFile(pathIn(folder, "a"), "a");
  writeFile(pathIn(folder, "b"), "b");
  const auto a = fileSystemOf(pathIn(folder, "a"));
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(fileSystemOf(pathIn(folder, "b")).value_or(~*a), *a);
  EXPECT_EQ(fileSystemOf(utf8Path(folder.path())).value_or(~*a), *a) << "folders open too";
  EXPECT_EQ(errorOf(fileSystemOf(pathIn(folder, "missing"))), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(syncFolder(utf8Path(folder.path())));
  EXPECT_EQ(syncFileSystem(utf8Path(folder.path())), std::errc::operation_not_supported);
}

TEST(FileSystem, IdentityFollowsTheFileNotTheName) {
  TempFolder folder(L"sys identity");
  const std::string a = pathIn(folder, "a");
  writeFile(a, "a");
  writeFile(pathIn(folder, "b"), "b");
  const auto first = identityOf(a);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->fileSystem, fileSystemOf(a).value_or(0));
  EXPECT_NE(identityOf(pathIn(folder, "b")).value_or(*first), *first);
  ASSERT_FALSE(renameReplacing(a, pathIn(folder, "renamed")));
  EXPECT_EQ(identityOf(pathIn(folder, "renamed")).value_or(FileIdentity{}), *first);
  // A folder has one too, and a second name of it (a hard link of a file here) has the same.
  EXPECT_TRUE(identityOf(utf8Path(folder.path())).has_value());
  ASSERT_TRUE(::CreateHardLinkW((folder.path() / L"link").c_str(), (folder.path() / L"renamed").c_str(), nullptr));
  EXPECT_EQ(identityOf(pathIn(folder, "link")).value_or(FileIdentity{}), *first);
}

TEST(FileError, CallersTestPortableConditions) {
  using platform::windows::fileError;
  const struct {
    DWORD code;
    std::errc condition;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
      {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory},
      {ERROR_FILE_EXISTS, std::errc::file_exists},
      {ERROR_ALREADY_EXISTS, std::errc::file_exists},
      {ERROR_DISK_FULL, std::errc::no_space_on_device},
      {ERROR_HANDLE_DISK_FULL, std::errc::no_space_on_device},
      {ERROR_ACCESS_DENIED, std::errc::permission_denied},
      {ERROR_SHARING_VIOLATION, std::errc::permission_denied},
      {ERROR_INVALID_NAME, std::errc::invalid_argument},
      {ERROR_NOT_SAME_DEVICE, std::errc::cross_device_link},
  };
  for (const auto& c : cases) EXPECT_EQ(fileError(c.code), c.condition) << c.code;
  // Any other code keeps its number, and its message is the system's text.
  const std::error_code other = fileError(ERROR_LOCK_VIOLATION);
  EXPECT_EQ(other.category(), std::system_category());
  EXPECT_EQ(other.value(), ERROR_LOCK_VIOLATION);
  EXPECT_FALSE(other.message().empty());
  EXPECT_EQ(other.message().find("nknown"), std::string::npos) << other.message();
}

// Each stop request wakes one waiter, however many wait; a request that comes before
// anyone waits is kept.
TEST(System, EachStopRequestWakesOneWaiter) {
  using platform::windows::takeConsoleEvent;
  using namespace std::chrono_literals;
  EXPECT_FALSE(takeConsoleEvent(7)) << "not a stop request";
  std::atomic<int> woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      waitForStop();
      ++woken;
    });
  const auto wokenSoon = [&](int expected) {
    for (int i = 0; i < 200 && woken < expected; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);  // and no more than that
    return woken.load();
  };
  EXPECT_EQ(wokenSoon(0), 0);
  ASSERT_TRUE(takeConsoleEvent(CTRL_C_EVENT));
  EXPECT_EQ(wokenSoon(1), 1);
  ASSERT_TRUE(takeConsoleEvent(CTRL_BREAK_EVENT));
  ASSERT_TRUE(takeConsoleEvent(CTRL_CLOSE_EVENT));
  EXPECT_EQ(wokenSoon(3), 3);
  for (auto& waiter : waiters) waiter.join();
  ASSERT_TRUE(takeConsoleEvent(CTRL_SHUTDOWN_EVENT));
  waitForStop();  // returns at once
}

// Against the system's own conversion (not the C runtime's, which localTime uses).
TEST(System, LocalTimeAgreesWithTheSystem) {
  for (const std::time_t when : {std::time_t{86400 * 3}, std::time_t{1'700'000'000}, std::time_t{1'719'835'200},
                                 std::time_t{2'000'000'000}, std::time_t{4'102'444'800}}) {
    SCOPED_TRACE(when);
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = (static_cast<std::uint64_t>(when) + 11'644'473'600ull) * 10'000'000ull;
    FILETIME utc{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utcParts{}, local{};
    ASSERT_TRUE(::FileTimeToSystemTime(&utc, &utcParts));
    ASSERT_TRUE(::SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &local));
    const std::tm got = localTime(when);
    EXPECT_EQ(got.tm_year + 1900, local.wYear);
    EXPECT_EQ(got.tm_mon + 1, local.wMonth);
    EXPECT_EQ(got.tm_mday, local.wDay);
    EXPECT_EQ(got.tm_wday, local.wDayOfWeek);
    EXPECT_EQ(got.tm_hour, local.wHour);
    EXPECT_EQ(got.tm_min, local.wMinute);
    EXPECT_EQ(got.tm_sec, local.wSecond);
  }
}

TEST(System, NoColumnsWhenOutputIsNoConsole) {
  TempFolder folder(L"sys console");
  const HANDLE file = ::CreateFileW((folder.path() / L"out.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  const std::optional<int> columns = terminalColumns();
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(file);
  EXPECT_FALSE(columns.has_value()) << *columns;
}

// The addresses are the ones the older table of the system lists, with the same interface
// number and mask.
TEST(Network, InterfaceAddressesMatchTheSystemTable) {
  const std::vector<InterfaceAddress> addresses = interfaceAddresses();
  ULONG size = 0;
  ASSERT_EQ(::GetIpAddrTable(nullptr, &size, FALSE), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<std::uint8_t> buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  ASSERT_EQ(::GetIpAddrTable(table, &size, FALSE), static_cast<DWORD>(NO_ERROR));
  for (const InterfaceAddress& address : addresses) {
    SCOPED_TRACE(address.name);
    EXPECT_NE(address.ip[0], 127) << "no loopback address";
    EXPECT_FALSE(address.name.empty());
    bool found = false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_IPADDRROW& row = table->table[i];
      std::array<std::uint8_t, 4> ip{}, mask{};
      std::memcpy(ip.data(), &row.dwAddr, 4);
      std::memcpy(mask.data(), &row.dwMask, 4);
      if (ip != address.ip) continue;
      found = true;
      EXPECT_EQ(row.dwIndex, address.index);
      EXPECT_EQ(mask, address.mask);
    }
    EXPECT_TRUE(found) << int(address.ip[0]) << "." << int(address.ip[1]) << "." << int(address.ip[2]) << "."
                       << int(address.ip[3]);
  }
}

// Windows's own names for the options SIO_KEEPALIVE_VALS sets, which Windows 10 1709 and
// later read back (MinGW's headers do not have them yet).
constexpr int kTcpKeepIdle = 3;
constexpr int kTcpKeepInterval = 17;

int intOption(boost::asio::ip::tcp::socket& socket, int level, int option) {
  DWORD value = 0;
  int length = sizeof value;
  if (::getsockopt(socket.native_handle(), level, option, reinterpret_cast<char*>(&value), &length) != 0)
    return -::WSAGetLastError();
  return static_cast<int>(value);
}

TEST(Network, KeepAliveTimesAreSet) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  setKeepAliveTimes(socket, 7);  // not open: nothing to do, and nothing breaks
  socket.open(boost::asio::ip::tcp::v4());
  ASSERT_EQ(intOption(socket, SOL_SOCKET, SO_KEEPALIVE), 0);
  setKeepAliveTimes(socket, 7);
  // Keep-alive is on with the times (SIO_KEEPALIVE_VALS switches it on with them).
  EXPECT_EQ(intOption(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
  if (intOption(socket, IPPROTO_TCP, kTcpKeepIdle) == -WSAENOPROTOOPT)
    GTEST_SKIP() << "this system (Wine 8, Windows before 10 1709) does not read the times back";
  EXPECT_EQ(intOption(socket, IPPROTO_TCP, kTcpKeepIdle), 7);
  EXPECT_EQ(intOption(socket, IPPROTO_TCP, kTcpKeepInterval), 7);
  setKeepAliveTimes(socket, 0);  // refused: the times stay
  EXPECT_EQ(intOption(socket, IPPROTO_TCP, kTcpKeepIdle), 7);
  setKeepAliveTimes(socket, INT32_MAX);  // as far as the system goes, without overflowing
  EXPECT_GT(intOption(socket, IPPROTO_TCP, kTcpKeepIdle), 7);
}

}  // namespace
}  // namespace kx::sys
