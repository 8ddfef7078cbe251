// The browser for the host window on Windows: Edge or Chrome, which can show a page as an
// app window without tabs or an address bar.
#pragma once

#include <string>
#include <vector>

namespace kx::platform::windows {

// The first of these that exists, as a UTF-8 path; empty when none does. Each candidate is
// looked at only when its folder variable is set (and not empty):
//   Edge (Microsoft\Edge\Application\msedge.exe) under ProgramFiles(x86), ProgramFiles,
//   LocalAppData; then Chrome (Google\Chrome\Application\chrome.exe) under ProgramFiles,
//   ProgramFiles(x86), LocalAppData.
// The variables are read as UTF-16, so a user folder in any script is found.
std::string findBrowser();

// The arguments after the browser's path that open `url` as an app window.
std::vector<std::string> appWindowArgs(const std::string& url);

}  // namespace kx::platform::windows
