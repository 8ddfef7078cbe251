// The pieces of handleWsMessage, one per message family. All run with the host mutex
// held and never block.
#pragma once

#include "host/dev.hpp"
#include "host/json/json.hpp"

namespace kx {

class Host;

// A "to" envelope whose "data" is an object: offers, accepts, declines, cancels, texts,
// clips and the browsers' own signalling, routed to the target or handled for the host.
void routeEnvelopeL(Host& h, Dev& device, const json::Value& message, const json::Value& data);

// "name": any device renames itself (a host window renames the host too).
void renameDeviceL(Host& h, Dev& device, const json::Value& message);
// "trust" and "config" from a host window; false for any other type.
bool hostSettingsMessageL(Host& h, Dev& window, const std::string& type, const json::Value& message);

}  // namespace kx
