/*
 * The constructor sets path_ only once the icon is fully written, so a non-empty path_ marks a
 * folder the destructor must remove.
 */
#include "platform/linux/tray_icon.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kx::platform {

namespace fs = std::filesystem;

namespace {

fs::path baseFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value is passed over.
  if (runtime != nullptr && *runtime == '/') return runtime;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

}  // namespace

const char* trayIconSvg() {
  // The program's one icon file, also installed among the desktop's icons.
  return
#include "tray_icon_svg.inc"
      ;
}

TrayIconFolder::TrayIconFolder() {
  std::string tmpl = (baseFolder() / "tavrin-lite-icon-XXXXXX").string();
  // mkdtemp fills in the X's in place, so tmpl then names the real folder.
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  std::ofstream out(fs::path(tmpl) / (std::string(kTrayIconName) + ".svg"), std::ios::binary);
  out << trayIconSvg();
  // Closing first lets the test below see a failed final flush.
  out.close();
  if (!out) {
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return;
  }
  path_ = tmpl;
}

TrayIconFolder::~TrayIconFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace kx::platform
