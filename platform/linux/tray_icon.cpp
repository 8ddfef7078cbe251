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
  if (runtime != nullptr && *runtime == '/') return runtime;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

}  // namespace

const char* trayIconSvg() {
  return R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="4" y="4" width="56" height="56" rx="14" fill="#2563eb"/>
  <path d="M17 25h28l-8-8M47 39H19l8 8" fill="none" stroke="#ffffff" stroke-width="5"
        stroke-linecap="round" stroke-linejoin="round"/>
</svg>
)SVG";
}

TrayIconFolder::TrayIconFolder() {
  std::string tmpl = (baseFolder() / "tavrin-lite-icon-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  std::ofstream out(fs::path(tmpl) / (std::string(kTrayIconName) + ".svg"), std::ios::binary);
  out << trayIconSvg();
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
