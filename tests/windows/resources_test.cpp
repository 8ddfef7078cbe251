// The resources compiled into the Windows executable (cmake/WindowsResources.cmake), read
// back from this test program, which carries the same ones: the icon the tray loads, the
// application manifest and the version information Explorer shows. Run under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The tray's icon: kTrayIconResource in platform/windows/win_tray.hpp.
constexpr int kIconResource = 1;
// The one resource id Windows reads a program's manifest from.
constexpr int kManifestResource = 1;

std::wstring ownPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The bytes of one resource of this program; empty when it has none. `type` is one of the
// RT_ ids, which without UNICODE come as narrow-string pointers.
std::string_view ownResource(int id, LPCSTR type) {
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(reinterpret_cast<ULONG_PTR>(type)));
  if (!found) return {};
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  if (!loaded) return {};
  return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(nullptr, found)};
}

struct IconImage {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
};

// The colour image of icon `id` as LoadImageW makes it for `size` pixels, the way the tray
// asks for it.
IconImage loadIcon(int id, int size) {
  HANDLE icon = ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0);
  if (!icon) return {};
  IconImage image;
  ICONINFO info{};
  if (::GetIconInfo(static_cast<HICON>(icon), &info)) {
    BITMAP bitmap{};
    if (info.hbmColor && ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
      image = {bitmap.bmWidth, bitmap.bmHeight, bitmap.bmBitsPixel};
    }
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
  }
  ::DestroyIcon(static_cast<HICON>(icon));
  return image;
}

TEST(WindowsResources, IconLoadsAtTheSmallestAndLargestSize) {
  for (const int size : {16, 256}) {
    const IconImage image = loadIcon(kIconResource, size);
    EXPECT_EQ(image.width, size) << "GetLastError " << ::GetLastError();
    EXPECT_EQ(image.height, size);
    EXPECT_EQ(image.bitsPerPixel, 32) << size << " pixels";
  }
}

// The icon's group (RT_GROUP_ICON) as windres writes it from the .ico: one entry per image.
#pragma pack(push, 2)
struct GroupHeader {
  std::uint16_t reserved;
  std::uint16_t type;
  std::uint16_t count;
};
struct GroupEntry {
  std::uint8_t width;  // 0 stands for 256
  std::uint8_t height;
  std::uint8_t colourCount;
  std::uint8_t reserved;
  std::uint16_t planes;
  std::uint16_t bitCount;
  std::uint32_t bytes;
  std::uint16_t id;
};
#pragma pack(pop)

TEST(WindowsResources, IconHoldsEverySizeInThirtyTwoBits) {
  const std::string_view group = ownResource(kIconResource, RT_GROUP_ICON);
  ASSERT_GE(group.size(), sizeof(GroupHeader));
  const auto* header = reinterpret_cast<const GroupHeader*>(group.data());
  ASSERT_EQ(group.size(), sizeof(GroupHeader) + header->count * sizeof(GroupEntry));
  const auto* entries = reinterpret_cast<const GroupEntry*>(group.data() + sizeof(GroupHeader));
  std::vector<int> sizes;
  for (int i = 0; i < header->count; ++i) {
    const GroupEntry& entry = entries[i];
    const int width = entry.width == 0 ? 256 : entry.width;
    const int height = entry.height == 0 ? 256 : entry.height;
    EXPECT_EQ(width, height);
    EXPECT_EQ(entry.planes, 1);
    EXPECT_EQ(entry.bitCount, 32);
    // Each image is stored as PNG.
    const std::string_view image = ownResource(entry.id, RT_ICON);
    EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1a\n")) << width << " pixels";
    sizes.push_back(width);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(WindowsResources, ManifestAsksForPerMonitorDpiAndLongPaths) {
  const std::string_view manifest = ownResource(kManifestResource, RT_MANIFEST);
  ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST resource 1";
  EXPECT_NE(manifest.find("PerMonitorV2"), manifest.npos);
  EXPECT_NE(manifest.find("longPathAware"), manifest.npos);
  EXPECT_NE(manifest.find("asInvoker"), manifest.npos);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), manifest.npos);
  // The program converts every string to UTF-16 itself; a UTF-8 ANSI code page would only
  // hide a missed conversion.
  EXPECT_EQ(manifest.find("<activeCodePage"), manifest.npos);
}

// A setting of the process's manifest as Windows read it when it started the process;
// "(none)" when the manifest has no such setting (or the process has no manifest).
std::wstring manifestSetting(const wchar_t* space, const wchar_t* name) {
  wchar_t value[64] = {};
  SIZE_T written = 0;
  if (!::QueryActCtxSettingsW(0, nullptr, space, name, value, std::size(value), &written)) return L"(none)";
  return value;
}

constexpr const wchar_t* kSettings2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr const wchar_t* kSettings2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

// The system parsed the manifest and took its settings: a manifest it cannot parse would
// have none (on Windows the program would not even start).
TEST(WindowsResources, ManifestSettingsReachTheProcess) {
  EXPECT_EQ(manifestSetting(kSettings2005, L"dpiAware"), L"true/pm");
  EXPECT_EQ(manifestSetting(kSettings2016, L"dpiAwareness"), L"PerMonitorV2");
  EXPECT_EQ(manifestSetting(kSettings2016, L"longPathAware"), L"true");
}

// The Common Controls dependency makes comctl32.dll resolve to the side-by-side version 6
// assembly rather than the system folder's version 5.
TEST(WindowsResources, ManifestBringsCommonControlsSix) {
  HMODULE comctl = ::LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(comctl, path, MAX_PATH);
  std::wstring lower(path);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6."), lower.npos)
      << "comctl32.dll loaded from " << std::string(lower.begin(), lower.end());
  ::FreeLibrary(comctl);
}

// A value of the version resource's string table, in the language its Translation names.
std::wstring versionString(const std::vector<char>& info, std::wstring_view name) {
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translation = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof(Translation)) {
    return L"(no Translation)";
  }
  wchar_t table[64];
  std::swprintf(table, std::size(table), L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
  const std::wstring path = table + std::wstring(name);
  wchar_t* value = nullptr;
  if (!::VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return L"(none)";
  // The length counts the terminating zero when there is one.
  std::wstring text(value, length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::vector<char> ownVersionInfo() {
  const std::wstring path = ownPath();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> info(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, info.data())) return {};
  return info;
}

TEST(WindowsResources, VersionNamesTheProduct) {
  const std::vector<char> info = ownVersionInfo();
  ASSERT_FALSE(info.empty()) << "no version resource, GetLastError " << ::GetLastError();
  EXPECT_EQ(versionString(info, L"ProductName"), L"Tavrin Lite");
  EXPECT_EQ(versionString(info, L"FileDescription"), L"Tavrin Lite");
  EXPECT_EQ(versionString(info, L"OriginalFilename"), L"windows_resources_test.exe");
}

// The numbers Explorer sorts by (VS_FIXEDFILEINFO) and the text it shows come from the same
// project version.
TEST(WindowsResources, VersionNumbersMatchTheVersionText) {
  const std::vector<char> info = ownVersionInfo();
  ASSERT_FALSE(info.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwProductVersionMS)) + L"." +
                               std::to_wstring(LOWORD(fixed->dwProductVersionMS)) + L"." +
                               std::to_wstring(HIWORD(fixed->dwProductVersionLS));
  EXPECT_EQ(versionString(info, L"ProductVersion"), numbers);
  EXPECT_EQ(versionString(info, L"FileVersion"), numbers);
  EXPECT_NE(numbers, L"0.0.0");
}

}  // namespace
