// What platform/file.hpp, system.hpp and network.hpp do only on Windows, against the real
// Win32 calls (run under Wine on the build machine): names turned into UTF-16, Win32 error
// codes turned into portable conditions, console stop requests, local time, the console's
// width, and the network. The file contract shared with POSIX systems is tested by
// tests/unit/file_test.cpp on both.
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
#include <string>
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

// The Win32 calls take UTF-16 names: a name that is not UTF-8 has no such form and is
// refused; nothing is created under another name. POSIX systems take a name's bytes as they
// are, which is why this is tested here only.
TEST(Names, BadTextIsRefused) {
  TempFolder folder(L"sys bad");
  const std::string base = utf8Path(folder.path()) + "\\";
  for (const std::string& name : {std::string("a\xFF") + "b", std::string("\xED\xA0\x80")}) {
    const std::string path = base + name;
    EXPECT_EQ(errorOf(File::open(path, OpenMode::create)), std::errc::invalid_argument);
    EXPECT_EQ(renameReplacing(path, base + "x"), std::errc::invalid_argument);
    EXPECT_EQ(renameNoReplace(base + "x", path), std::errc::invalid_argument);
    EXPECT_EQ(removeFile(path), std::errc::invalid_argument);
    EXPECT_EQ(errorOf(fileSystemOf(path)), std::errc::invalid_argument);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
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
