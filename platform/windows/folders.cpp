// Where the host keeps its settings and where received files go by default, as a Windows
// user expects: the roaming application data folder and the Downloads known folder.
#include <windows.h>
// After windows.h, which these need.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/shell.hpp"
#include "platform/windows/environment.hpp"
#include "platform/windows/utf16.hpp"

namespace kx::platform {

namespace {

std::string knownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) out = windows::fromUtf16(path);
  ::CoTaskMemFree(path);  // also when the call failed, as its documentation asks
  return out;
}

std::string join(std::string a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() != '\\' && a.back() != '/') a += '\\';
  return a + b;
}

}  // namespace

std::string defaultDataDir() {
  std::string base = windows::envUtf8(L"APPDATA");
  if (base.empty()) base = knownFolder(FOLDERID_RoamingAppData);
  return join(base, "Tavrin Lite");
}

std::string defaultDownloads() {
  std::string downloads = knownFolder(FOLDERID_Downloads);
  if (downloads.empty()) downloads = join(windows::envUtf8(L"USERPROFILE"), "Downloads");
  return join(downloads, "Tavrin");
}

}  // namespace kx::platform
