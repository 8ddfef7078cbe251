// The tray's icon as a file: notification areas on Linux take an icon name and a folder to
// look it up in, not image bytes, so the icon is written once per run into a private
// temporary folder that is removed when the tray ends.
#pragma once

#include <string>

namespace kx::platform {

// The icon's name within its folder (the file is that name + ".svg").
inline constexpr const char* kTrayIconName = "tavrin-lite";

class TrayIconFolder {
 public:
  // Writes the icon into a new folder under $XDG_RUNTIME_DIR (per user, private) or the
  // system's temporary folder. path() is empty when that failed; the tray then falls back
  // to a theme icon.
  TrayIconFolder();
  ~TrayIconFolder();
  TrayIconFolder(const TrayIconFolder&) = delete;
  TrayIconFolder& operator=(const TrayIconFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The icon itself: two arrows passing each other on a rounded blue square.
const char* trayIconSvg();

}  // namespace kx::platform
