// Fuzzes reading the settings file, which a damaged disk, an older or newer version or a
// hand edit can leave in any state.
//
// Whatever the bytes: what the reader makes of them (whole or up to the damage) is written
// back as settings that read again to the same settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "host/cfg.hpp"
#include "host/json/json.hpp"

using namespace kx;
using kx::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Cfg cfg = cfgFromJson(json::parsePartial(text));
  std::string written = json::marshal(cfgToJson(cfg));
  auto reread = json::parse(written);
  check(reread.has_value(), "written settings parse");
  check(json::marshal(cfgToJson(cfgFromJson(*reread))) == written, "written settings read back the same");
  return 0;
}
