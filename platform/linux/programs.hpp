// Finding installed programs on PATH.
#pragma once

#include <string>
#include <string_view>

namespace kx::platform {

// The full path of the first executable regular file called `name` in the colon-separated
// folder list `pathList` (empty entries, which would mean the current folder, are skipped);
// empty when there is none.
std::string findProgram(std::string_view name, std::string_view pathList);

// findProgram over the PATH of this process.
std::string findProgram(std::string_view name);

// The browser for the host window: the first of chromium, chromium-browser, google-chrome,
// google-chrome-stable, microsoft-edge, microsoft-edge-stable found on `pathList` (all
// accept "--app=URL" for a window without tabs or address bar); empty when none is.
std::string findBrowser(std::string_view pathList);

// findBrowser over the PATH of this process.
std::string findBrowser();

}  // namespace kx::platform
