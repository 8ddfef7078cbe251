/*
 * Converts between discovery's JSON datagrams and C++ values, and works out where to broadcast
 * them. Nothing here keeps state: discoDatagram writes what readDatagram reads back, and the
 * reader returns nullopt at the first check that fails.
 */
#include "apps/discovery_wire.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/json/coerce.hpp"
#include "host/util/ipv4.hpp"

namespace kx {

namespace {

bool isOne(const json::Value* kx) { return kx && (kx->isNumber() || kx->isString()) && json::jsFloat(kx) == 1; }

int portOf(const json::Value* port) {
  if (!port || !(port->isNumber() || port->isString())) return 0;
  double p = json::jsFloat(port);
  // Negated so that NaN, which fails every comparison, is refused too; the range is checked before
  // the cast because converting an oversized double to int is undefined. 8080.5 fails the floor
  // test and gives 0.
  if (!(p >= 1 && p <= 65535) || std::floor(p) != p) return 0;
  return static_cast<int>(p);
}

}  // namespace

std::vector<std::string> bcastAddrs(const std::vector<LocalAddr>& locals) {
  std::vector<std::string> out{"255.255.255.255"};
  for (const auto& local : locals) {
    auto address = parseIPv4(local.Address);
    auto mask = parseIPv4(local.Netmask);
    if (!address || !mask) continue;
    std::string b = dottedIPv4(*address | ~*mask);
    if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(std::move(b));
  }
  return out;
}

std::string discoDatagram(const DiscoSelf& self, bool ask) {
  json::Value d = json::Value::object();
  d.set("kx", 1);
  d.set("v", self.V);
  d.set("id", self.ID);
  d.set("name", self.Name);
  d.set("kind", self.Kind);
  d.set("port", self.Port);
  d.set("ask", ask);
  d.set("pub", self.Pub);
  d.set("caps", self.Caps);
  d.set("addrs", json::stringArray(self.Addrs));
  return json::marshal(d);
}

std::optional<DiscoSighting> readDatagram(std::string_view bytes) {
  // Checked before parsing, so an oversized datagram costs no JSON work.
  if (bytes.size() > kMaxDatagramBytes) return std::nullopt;
  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->isObject() || !isOne(parsed->find("kx"))) return std::nullopt;
  DiscoSighting s;
  s.Info = infoFrom(*parsed);
  s.Info.V = json::Value();
  s.Info.Port = portOf(parsed->find("port"));
  if (!validAppId(s.Info.ID) || s.Info.Port == 0) return std::nullopt;
  if (const auto* addrs = parsed->find("addrs"); addrs && addrs->isArray()) {
    for (const auto& a : addrs->arr()) {
      // The limit counts entries kept, so malformed ones take no place.
      if (s.Addrs.size() >= kMaxRouteCands) break;
      if (a.isString() && parseIPv4(a.str())) s.Addrs.push_back(a.str());
    }
  }
  s.Ask = json::truthy(parsed->find("ask"));
  return s;
}

}  // namespace kx
