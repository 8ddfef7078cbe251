// Texts and clips between this host and a device, sealed end to end under the text key
// of one direction ("kx1.1 text " + sender id + ">" + receiver id). The host opens what
// a device sends to it and seals what its own window sends to a device.
#pragma once

#include <expected>
#include <string>

#include "crypto/error.hpp"
#include "crypto/text.hpp"
#include "host/json/json.hpp"

namespace kx {

class Host;

// Opens the sealed envelope `enc` ({"n","c"}) that device `fromId` (public key
// `fromPub`) sealed for this host. Fails with "not sealed" when `enc` is not an object,
// "bad public key" for a missing or unusable key, or the opening error. Needs nothing
// besides mu, which the caller holds (the host id is part of the label).
std::expected<std::string, Error> openFromDevice(Host& h, const std::string& fromId, const std::string& fromPub,
                                                 const json::Value* enc);

// Seals `text` for device `toId` (public key `toPub`). Fails with "bad public key". mu held.
std::expected<crypto::EncText, Error> sealForDevice(Host& h, const std::string& toId, const std::string& toPub,
                                                    const std::string& text);

}  // namespace kx
