// The live record of another host app, and what an app says about itself. Apps are held
// by the Host (its `apps` map and `appOrder` list), guarded by the host mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/route_rank.hpp"
#include "host/json/json.hpp"

namespace kx {

struct App {
  std::string ID;
  std::string Name;  // at most 40 UTF-16 code units; "Tavrin" when it never gave one
  std::string Kind;  // "app" when it never gave one
  std::string Pub;   // P-256 public key, Base64; empty for an app without encryption
  std::vector<std::string> Caps;
  std::string V;          // protocol version, major.minor
  std::int64_t Seen = 0;  // ms of the last sighting
  int Port = 0;
  std::string URL;                  // the base URL in use
  std::string Route;                // the route kind of URL
  std::string Via;                  // "p2p" when Route is "p2p", else empty
  std::string State = "connected";  // "connected", "reconnecting" or "offline"
  std::vector<RouteCand> urls;      // candidate base URLs, at most kMaxRouteCands
  int Misses = 0;
  bool Watched = false;
  std::string Pin;
};

// What an app says about itself, in its /api/info answer or a discovery datagram.
struct AppInfo {
  std::string ID;
  std::string Name;
  std::string Kind;
  int Port = 0;
  json::Value V;  // as sent (null when absent): the version rule reads it
  std::string Pub;
  std::vector<std::string> Caps;
  bool HasCaps = false;
};

// Limits on what another device can make this host keep about apps. An app has a handful
// of addresses; a network has a handful of apps.
inline constexpr std::size_t kMaxRouteCands = 16;
inline constexpr std::size_t kMaxLiveApps = 64;
inline constexpr std::size_t kMaxAppCaps = 16;
inline constexpr std::size_t kMaxAppIdBytes = 64;
inline constexpr std::size_t kMaxAppPubBytes = 256;
inline constexpr std::size_t kMaxAppCapBytes = 64;

// The information record of a JSON object: id, name, kind, port (a number or numeric
// text; 0 when absent or not a port), v, pub (only when a string of at most
// kMaxAppPubBytes), caps (only when a list: its first kMaxAppCaps entries, each as text,
// entries longer than kMaxAppCapBytes left out) and whether caps was a list.
AppInfo infoFrom(const json::Value& obj);

// Whether an id may name an app: 1 to kMaxAppIdBytes printable ASCII characters.
bool validAppId(std::string_view id);

}  // namespace kx
