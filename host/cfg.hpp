// The persisted settings ("tavrin-host.json") and how they are read and written.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/json/json.hpp"

namespace kx {

struct Cfg {
  std::string ID;
  std::string Name;
  std::string Pin;
  std::string Priv;
  std::vector<std::string> Trusted;
  // The key each trusted id was trusted with ("trustedKeys"); an id of "trusted" without
  // one takes the first key that joins with it (host/access/trust.hpp).
  std::map<std::string, std::string> TrustedKeys;
  // Accepted offers to the host still being received, by transfer id, and remembered
  // apps by app id: kept as the JSON they were stored as until their owners read them.
  json::Value Offers = json::Value::object();
  json::Value Known = json::Value::object();
  // Pushes to apps not ended yet, by transfer id (apps/push_store.hpp).
  json::Value Pushes = json::Value::object();
  std::vector<std::string> ClipShare;
  bool ClipAuto = false;
  json::Value Clips = json::Value::array();
  std::string SaveDir;
};

// Decodes settings. Members of the wrong type keep their defaults; the rest is used,
// as is whatever a damaged text held before the damage. Null lists become empty.
Cfg cfgFromJson(const json::Value& v);
Cfg loadCfg(const std::string& path);
json::Value cfgToJson(const Cfg& cfg);

// Writes `data` to path + ".tmp" with mode 0600 and renames it over `path`, so a crash
// never leaves a half-written file in place. Returns false when nothing was replaced.
bool writeFileAtomic(const std::string& path, std::string_view data);

}  // namespace kx
