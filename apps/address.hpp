// What a typed or scanned address means to this host: the connect endpoint reads the
// host window's scan dialog input by the same rules as the dashboard's kxqr.js, so an
// address the dialog accepts is one the host accepts too (tests/fixtures/qr-cases.json
// holds the cases both sides are checked against).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx {

inline constexpr int kDefaultAppPort = 53530;
// The answer to an address that is not one of this system's.
inline constexpr std::string_view kNotAnAddress = "not a Tavrin address";

// Four plain decimal numbers (1 to 3 digits, no leading zero but a lone 0, none above
// 255) in 10/8, 127/8, 192.168/16, 172.16/12, 169.254/16 or 100.64/10. Names, public
// addresses and any other spelling are not local.
bool isLocalIPv4(std::string_view text);

struct TypedAddress {
  std::string URL;  // "http://" + host + ":" + port
  std::string Host;
  int Port = kDefaultAppPort;
  std::string Pin;  // four digits, or empty
};

// An address as a person types it: white space trimmed at both ends (none may remain
// inside), at most 300 UTF-16 code units, an optional "http://" or "https://" in any case,
// no user part, a port of 1 to 5 digits from 1 to 65535 (53530 when none), a local IPv4
// host and an optional PIN: the last "pin" query entry that is exactly four digits.
// nullopt for anything else.
std::optional<TypedAddress> typedAddress(std::string_view text);

// The same rules for the text of a scanned QR code, which must also carry its scheme and
// its port (a code without them is someone else's link).
std::optional<TypedAddress> scannedAddress(std::string_view text);

// The text without the white space (JavaScript's notion: ASCII blanks, no-break and
// other Unicode spaces, line and paragraph separators, the byte order mark) at its ends.
std::string_view trimBlanks(std::string_view text);

}  // namespace kx
