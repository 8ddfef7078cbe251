// The PC's own file and folder pickers and what the host tells about its firewall, as the
// host sees them on every system (platform/linux/ and platform/windows/ implement them).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kx::platform {

// start folder → chosen folder. An empty folder without error means the person
// cancelled; an error text otherwise ("folder dialog unavailable", ...). Blocks until the
// dialog closes: call it off the I/O threads.
using FolderPicker = std::function<std::expected<std::string, std::string>(const std::string& start)>;

inline constexpr const char* kFolderPickerTitle = "Choose where received files are saved";

// The save folder's picker of this session, or an empty function when there is none (the
// host window then offers typing a path only). Looked up once.
FolderPicker findFolderPicker();

// Shows the file picker for `mode` ("folder" picks one folder, "media" several files with a
// photo and video filter first, anything else several files) and waits for the person;
// no paths when they cancel. Call it off the I/O threads.
std::expected<std::vector<std::string>, std::string> pickFiles(const std::string& mode);

// A line for the person when a firewall of this PC is known to keep devices from reaching
// a host on `port` at the bind address `bind` (empty means every address); empty otherwise.
std::string firewallHint(int port, const std::string& bind);

}  // namespace kx::platform
