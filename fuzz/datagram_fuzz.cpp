// Fuzzes the discovery datagram reader: every byte of a datagram comes from whoever is on
// the network.
//
// Whatever the bytes: a datagram that is read names a valid id and a port from 1 to 65535,
// at most the bounded number of addresses (each dotted IPv4), key and capabilities; and
// what this host would send about such an app reads back to the same app.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apps/discovery_wire.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace kx;
using kx::fuzz::check;

namespace {

bool dottedIPv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto seen = readDatagram(bytes);
  if (!seen) return 0;
  const AppInfo& info = seen->Info;
  check(size <= kMaxDatagramBytes, "nothing beyond the datagram limit is read");
  check(validAppId(info.ID), "a sighting's id is valid");
  check(info.Port >= 1 && info.Port <= 65535, "a sighting's port is 1 to 65535");
  check(seen->Addrs.size() <= kMaxRouteCands, "at most the bounded number of addresses");
  for (const auto& a : seen->Addrs) check(dottedIPv4(a), "advertised addresses are dotted IPv4");
  check(info.Pub.size() <= kMaxAppPubBytes, "the key is bounded");
  check(info.Caps.size() <= kMaxAppCaps, "the capabilities are bounded");

  DiscoSelf self;
  self.ID = info.ID;
  self.Name = info.Name;
  self.Kind = info.Kind;
  self.Port = info.Port;
  self.Pub = info.Pub;
  self.Caps = json::stringArray(info.Caps);
  self.Addrs = seen->Addrs;
  auto again = readDatagram(discoDatagram(self, seen->Ask));
  check(again.has_value(), "what this host sends about a sighting is read back");
  check(again->Info.ID == info.ID && again->Info.Port == info.Port && again->Info.Pub == info.Pub &&
            again->Info.Caps == info.Caps && again->Addrs == seen->Addrs && again->Ask == seen->Ask,
        "a sighting survives being sent again");
  return 0;
}
