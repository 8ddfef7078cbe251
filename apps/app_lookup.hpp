// Other host apps as the rest of the host asks about them: whether an id is one, its
// name, whether it takes bundles. mu held for each.
#pragma once

#include <optional>
#include <string>

namespace kx {

class Host;

// Whether `id` is a live app this host knows.
bool appKnownL(const Host& h, const std::string& id);
// Its name, or nothing when it is no live app.
std::optional<std::string> appNameL(const Host& h, const std::string& id);
// Whether `id` is a live app whose capabilities include "bundle".
bool appTakesBundlesL(const Host& h, const std::string& id);

}  // namespace kx
