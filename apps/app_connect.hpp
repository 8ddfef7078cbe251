// Connecting to an app at an address the person scanned from a QR code or typed in the
// host window's scan dialog ("/api/connect").
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

#include "host/json/json.hpp"

namespace kx {

class Host;

inline constexpr std::chrono::milliseconds kScannedInfoTimeout{2500};

struct ConnectError {
  int status;
  std::string text;
};

// Asks the app at `url` ("http://<address>:<port>") for its information and makes it a
// live, watched and remembered app; a four-digit `pin` becomes its PIN (saved at once).
// Answers {ok, id, name, kind, v, needPin}. Errors: 502 "No Tavrin answered at <address>"
// when nothing with an id answered within kScannedInfoTimeout, 409 "self" when it is this
// host, 409 "another device already uses this id" when the answer's key is not the one
// its id is known by (nothing changes then).
boost::asio::awaitable<std::expected<json::Value, ConnectError>> ConnectScanned(Host& h, std::string url,
                                                                                std::string pin);

}  // namespace kx
