// Remembered apps: the "known" records of the settings file, which outlive the process.
// All expect the host mutex held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/app.hpp"

namespace kx {

class Host;

inline constexpr std::size_t kKnownUrls = 6;   // base URLs kept per remembered app
inline constexpr std::size_t kKnownApps = 12;  // remembered apps kept

// One remembered app as stored under "known".
struct Known {
  std::string Name;
  std::string Kind;
  std::string Pub;
  int Port = 0;
  std::string URL;
  std::vector<std::string> URLs;
  std::string Pin;
  std::vector<std::string> Caps;
  std::int64_t At = 0;
};

// The remembered record of `id`, or nullopt. Fields of the wrong type read as empty.
std::optional<Known> knownOfL(const Host& h, const std::string& id);

// Writes the app's record: its URL first and then the URLs remembered before (at most
// kKnownUrls), its port (else its URL's), its PIN (else the one remembered), its caps,
// "at" = now. Keeps the kKnownApps newest records, and any older one the Drop Queue still
// has items for. Saves at once when the URL or the name changed, else within 3 s.
void rememberL(Host& h, const App& a, std::int64_t now);

// Remembered ids, newest "at" first.
std::vector<std::string> knownIDsL(const Host& h);

// Whether the Drop Queue still holds a pending item for `id` (such a record is kept past
// the kKnownApps newest).
bool queueHoldsItemForL(const Host& h, const std::string& id);

}  // namespace kx
