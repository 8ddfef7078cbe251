// Reading a Wi-Fi QR code ("WIFI:S:<name>;T:<type>;P:<password>;H:<hidden>;;"), by the
// same rules as the dashboard's kxqr.js (tests/fixtures/qr-cases.json holds the cases
// both are checked against).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx {

struct WifiCode {
  std::string SSID;
  std::string Security;  // "nopass", "WEP", "SAE", "EAP" or "WPA"
  std::string Password;  // empty for "nopass"
  bool Hidden = false;
};

// The fields of a text that begins with "WIFI:" (any case; blanks at the ends trimmed).
// Fields end at every ";" not escaped by a backslash, and a backslash makes the next
// character literal; a field is "key:value" (keys in any case, the first field of a key
// wins, fields without a key are skipped); a value in unescaped double quotes loses them.
// nullopt when the text is not a Wi-Fi code or names no network.
std::optional<WifiCode> wifiCode(std::string_view text);

}  // namespace kx
