// The Windows platform pieces against the real Win32 calls (run under Wine on the build
// machine): the clipboard as Unicode text, and the folders the host starts from.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/shell.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_clipboard.hpp"

namespace kx::platform::windows {
namespace {

TEST(WinClipboard, TextsComeBackByteForByte) {
  auto clip = makeWinClipboard();
  for (const std::string& text : {
           std::string("plain"),
           std::string("h\xC3\xA9llo \xE2\x80\x94 \xE2\x9C\x93 \xF0\x9F\x98\x80"),  // outside the BMP too
           std::string("line one\r\nline two\n\ttabbed"),
           std::string(),
           std::string(70000, 'x'),
       }) {
    ASSERT_TRUE(clip->Write(text).has_value()) << text.substr(0, 40);
    auto got = clip->Read();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, text);
  }
}

// A second reader (another program's copy, as far as it can tell) sees every change, though
// it answers from memory while the sequence number stays.
TEST(WinClipboard, ReaderFollowsEveryCopy) {
  auto writer = makeWinClipboard();
  auto reader = makeWinClipboard();
  for (const char* text : {"first", "second", "first"}) {
    ASSERT_TRUE(writer->Write(text).has_value());
    EXPECT_EQ(reader->Read().value_or("<error>"), text);
    EXPECT_EQ(reader->Read().value_or("<error>"), text);
  }
}

TEST(WinClipboard, RefusesWhatIsNotText) {
  auto clip = makeWinClipboard();
  ASSERT_TRUE(clip->Write("kept").has_value());
  for (const std::string& bad : {std::string("a\0b", 3), std::string("\xFF\xFE"), std::string("\xED\xA0\x80")}) {
    EXPECT_FALSE(clip->Write(bad).has_value());
  }
  EXPECT_EQ(clip->Read().value_or("<error>"), "kept");
}

TEST(Utf16, BadTextShowsAsReplacementOrIsRefused) {
  EXPECT_EQ(fromUtf16(std::wstring{L'a', wchar_t(0xD800), L'b'}), std::string("a\xEF\xBF\xBD") + "b");
  EXPECT_EQ(toUtf16("\xC3\xA9").value_or(L""), std::wstring(1, wchar_t(0xE9)));
  // What is only shown keeps every readable character around a bad byte.
  const std::string bad = std::string("a\xFF") + "b";
  EXPECT_FALSE(toUtf16(bad).has_value());
  EXPECT_EQ(toUtf16Shown(bad), (std::wstring{L'a', wchar_t(0xFFFD), L'b'}));
}

TEST(Folders, SettingsFollowAppDataInAnyScript) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", L"C:\\users\\Zo\x00EB\\AppData\\Roaming"));
  EXPECT_EQ(defaultDataDir(), "C:\\users\\Zo\xC3\xAB\\AppData\\Roaming\\Tavrin Lite");
  // Without the variable, the roaming folder the system knows.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", nullptr));
  const std::string dir = defaultDataDir();
  EXPECT_EQ(dir.substr(1, 2), ":\\") << dir;
  EXPECT_TRUE(dir.ends_with("\\Tavrin Lite")) << dir;
}

TEST(Folders, DownloadsIsTheKnownFolder) {
  const std::string dir = defaultDownloads();
  EXPECT_EQ(dir.substr(1, 2), ":\\") << dir;
  EXPECT_TRUE(dir.ends_with("\\Downloads\\Tavrin")) << dir;
}

}  // namespace
}  // namespace kx::platform::windows
