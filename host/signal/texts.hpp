// Texts and clips between this host and a device, sealed end to end under the text key
// of one direction ("kx1.1 text " + sender id + ">" + receiver id). The host opens what
// a device sends to it and seals what its own window sends to a device.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/error.hpp"
#include "crypto/text.hpp"
#include "host/json/json.hpp"

namespace kx {

class Host;
struct Dev;

// Opens the sealed envelope `enc` ({"n","c"}) that device `fromId` (public key
// `fromPub`) sealed for this host. Fails with "not sealed" when `enc` is not an object,
// "bad public key" for a missing or unusable key, or the opening error. Needs nothing
// besides mu, which the caller holds (the host id is part of the label).
std::expected<std::string, Error> openFromDevice(Host& h, const std::string& fromId, const std::string& fromPub,
                                                 const json::Value* enc);

// A sealed text or clip ("enc") from a device to this host, opened; or nothing, when it
// does not open: the rejected-data count goes up and the device hears `refusal` as an
// "error". mu held.
std::optional<std::string> openFromDeviceOrRefuseL(Host& h, Dev& device, const json::Value* enc,
                                                   std::string_view refusal);

// {"type": "error", "message": text}: how a device or the host window is told of a failure.
json::Value errorMessage(std::string_view text);

// Seals `text` for device `toId` (public key `toPub`). Fails with "bad public key". mu held.
std::expected<crypto::EncText, Error> sealForDevice(Host& h, const std::string& toId, const std::string& toPub,
                                                    const std::string& text);

}  // namespace kx
