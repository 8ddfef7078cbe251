// The discovery datagram: one JSON object per UDP datagram, sent by every host to the
// broadcast addresses of its networks and read by every other. Plain bytes in, plain
// bytes out; the sockets are in discovery.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app.hpp"
#include "host/util/local_addr.hpp"

namespace kx {

// Datagrams are read into a buffer of this size.
inline constexpr std::size_t kDiscoBufferBytes = 65536;
// A real datagram takes a few hundred bytes, two thousand at most (16 capabilities and
// 16 addresses); anything far beyond that is not one.
inline constexpr std::size_t kMaxDatagramBytes = 16384;

// "255.255.255.255" first, then the directed broadcast address (every bit outside the
// netmask set) of each local address whose address and netmask are both dotted IPv4,
// each address once.
std::vector<std::string> bcastAddrs(const std::vector<LocalAddr>& locals);

// What this host says about itself in a datagram.
struct DiscoSelf {
  std::string V;  // the program's version
  std::string ID;
  std::string Name;
  std::string Kind;
  int Port = 0;
  std::string Pub;
  json::Value Caps;                // list of strings
  std::vector<std::string> Addrs;  // bare IPv4 addresses
};

// The datagram's bytes: "kx" 1, "v", "id", "name", "kind", "port", "ask", "pub", "caps",
// "addrs".
std::string discoDatagram(const DiscoSelf& self, bool ask);

// A datagram from another host.
struct DiscoSighting {
  AppInfo Info;                    // without its "v": the version follows from capabilities and key
  std::vector<std::string> Addrs;  // the advertised addresses, dotted IPv4 only
  bool Ask = false;
};

// nullopt for anything that is not a discovery datagram this host can use: more than
// kMaxDatagramBytes, not one JSON object, "kx" other than the number 1 (or the text
// "1"), an id that validAppId refuses, or a "port" that is not a whole number from 1 to 65535. Advertised entries that
// are not dotted IPv4 addresses are left out, and only the first kMaxRouteCands are read.
std::optional<DiscoSighting> readDatagram(std::string_view bytes);

}  // namespace kx
