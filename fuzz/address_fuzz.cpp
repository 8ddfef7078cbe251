// Fuzzes how the host reads addresses a person types or a camera scans, and Wi-Fi codes.
//
// Whatever the text: an accepted address names a local IPv4 host, a port from 1 to 65535,
// a PIN of four digits or none, and a URL made of exactly those; reading that URL again
// gives the same host and port (typed and scanned alike); a Wi-Fi code names a network and
// one of the known security types, with no password when it has none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apps/address.hpp"
#include "apps/wifi_code.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace kx;
using kx::fuzz::check;

namespace {

void checkAddress(const TypedAddress& a) {
  check(isLocalIPv4(a.Host), "an accepted address names a local IPv4 host");
  check(a.Port >= 1 && a.Port <= 65535, "an accepted port is 1 to 65535");
  check(a.URL == "http://" + a.Host + ":" + std::to_string(a.Port), "the URL is made of host and port");
  check(a.Pin.empty() || (a.Pin.size() == 4 && a.Pin.find_first_not_of("0123456789") == std::string::npos),
        "a PIN is four digits or none");
  for (auto reread : {typedAddress(a.URL), scannedAddress(a.URL)}) {
    check(reread.has_value(), "an accepted address's URL is accepted again");
    check(reread->Host == a.Host && reread->Port == a.Port, "the URL reads back to the same host and port");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view trimmed = trimBlanks(text);
  check(trimmed.size() <= text.size(), "trimming never grows a text");
  check(trimBlanks(trimmed) == trimmed, "trimming twice changes nothing");
  if (isLocalIPv4(text)) check(typedAddress(text).has_value(), "a local IPv4 address alone is a typed address");
  if (auto typed = typedAddress(text)) checkAddress(*typed);
  if (auto scanned = scannedAddress(text)) {
    checkAddress(*scanned);
    check(typedAddress(text).has_value(), "what a scan accepts, typing accepts too");
  }
  if (auto wifi = wifiCode(text)) {
    check(!wifi->SSID.empty(), "a Wi-Fi code names a network");
    const std::string& s = wifi->Security;
    check(s == "nopass" || s == "WEP" || s == "SAE" || s == "EAP" || s == "WPA", "a known security type");
    check(s != "nopass" || wifi->Password.empty(), "an open network has no password");
  }
  return 0;
}
