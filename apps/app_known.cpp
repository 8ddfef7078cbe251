/*
 * Reads and writes the records of remembered apps, kept as JSON under the host's settings.
 * rememberL reads the old record through knownOfL before replacing it, so that earlier URLs and
 * the PIN carry over, then trims the surplus by the order knownIDsL gives and saves. The host
 * mutex has to stay held throughout, as each step works on the same settings object.
 */
#include "apps/app_known.hpp"

#include <algorithm>

#include "apps/route_class.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"

namespace kx {

namespace {

std::vector<std::string> stringsOf(const json::Value* v) {
  std::vector<std::string> out;
  if (!v || !v->isArray()) return out;
  for (const auto& e : v->arr())
    if (e.isString()) out.push_back(e.str());
  return out;
}

int portOfURL(const std::string& url) {
  const std::string host = hostOf(url);
  if (host.empty()) return 0;
  std::size_t colon = url.rfind(':');
  if (colon == std::string::npos || colon < 7) return 0;
  std::int64_t port = json::jsInt(json::Value(url.substr(colon + 1)));
  return port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
}

// A record without a numeric "at" counts as 0, the oldest, and so is among the first to be
// dropped.
std::int64_t atOf(const json::Value& rec) {
  const json::Value* at = rec.find("at");
  return at && at->isNumber() ? static_cast<std::int64_t>(json::jsFloat(at)) : 0;
}

}  // namespace

std::optional<Known> knownOfL(const Host& h, const std::string& id) {
  const json::Value* rec = h.cfg.Known.find(id);
  if (!rec || !rec->isObject()) return std::nullopt;
  Known k;
  k.Name = json::stringMember(*rec, "name");
  k.Kind = json::stringMember(*rec, "kind");
  k.Pub = json::stringMember(*rec, "pub");
  std::int64_t port = json::jsInt(rec->find("port"));
  k.Port = port <= 65535 ? static_cast<int>(port) : 0;
  k.URL = json::stringMember(*rec, "url");
  k.URLs = stringsOf(rec->find("urls"));
  if (k.URLs.size() > kKnownUrls) k.URLs.resize(kKnownUrls);
  k.Pin = json::stringMember(*rec, "pin");
  k.Caps = stringsOf(rec->find("caps"));
  if (k.Caps.size() > kMaxAppCaps) k.Caps.resize(kMaxAppCaps);
  k.At = atOf(*rec);
  return k;
}

void rememberL(Host& h, const App& a, std::int64_t now) {
  auto old = knownOfL(h, a.ID);
  std::vector<std::string> urls{a.URL};
  // An app that moves from A to B with [A, B] remembered ends up with [B, A]: the current URL
  // leads and is not repeated.
  if (old)
    for (const auto& u : old->URLs)
      if (urls.size() < kKnownUrls && std::find(urls.begin(), urls.end(), u) == urls.end()) urls.push_back(u);
  const int port = a.Port > 0 ? a.Port : portOfURL(a.URL);
  const std::string pin = !a.Pin.empty() ? a.Pin : old ? old->Pin : std::string();

  json::Value rec = json::Value::object();
  rec.set("name", a.Name);
  rec.set("kind", a.Kind);
  rec.set("pub", a.Pub);
  rec.set("port", port);
  rec.set("url", a.URL);
  rec.set("urls", json::stringArray(urls));
  if (!pin.empty()) rec.set("pin", pin);
  rec.set("caps", json::stringArray(a.Caps));
  rec.set("at", json::Value(static_cast<long long>(now)));
  if (!h.cfg.Known.isObject()) h.cfg.Known = json::Value::object();
  h.cfg.Known.set(a.ID, std::move(rec));

  // The twelve newest stay, and older ones the Drop Queue still needs.
  auto ids = knownIDsL(h);
  // ids is newest first, so the surplus starts at index kKnownApps: of 14 records, those at 12 and
  // 13 are looked at.
  if (ids.size() > kKnownApps) {
    std::vector<std::string> drop;
    for (std::size_t i = kKnownApps; i < ids.size(); ++i)
      if (!queueHoldsItemForL(h, ids[i])) drop.push_back(ids[i]);
    std::erase_if(h.cfg.Known.obj(),
                  [&](const json::Member& m) { return std::find(drop.begin(), drop.end(), m.first) != drop.end(); });
  }

  // Each accepted sighting comes through here, mostly just to move "at" on, so only a new URL or
  // name is worth an immediate write.
  if (!old || old->URL != a.URL || old->Name != a.Name) {
    h.saveCfg();
  } else {
    h.saveSoon(3000);
  }
}

std::vector<std::string> knownIDsL(const Host& h) {
  std::vector<std::pair<std::int64_t, std::string>> byAt;
  if (h.cfg.Known.isObject())
    for (const auto& [id, rec] : h.cfg.Known.obj())
      if (rec.isObject()) byAt.emplace_back(atOf(rec), id);
  std::stable_sort(byAt.begin(), byAt.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> ids;
  ids.reserve(byAt.size());
  for (auto& [at, id] : byAt) ids.push_back(std::move(id));
  return ids;
}

}  // namespace kx
