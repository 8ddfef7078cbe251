// Which kind of network path an address belongs to. Apps and browsers are reached over
// Wi-Fi Direct groups, phone hotspots, the LAN or loopback; the kind decides how a route
// ranks and how the dashboard names a link. Plain strings in, plain strings out: the
// local interfaces are passed in, so callers (and tests) choose the list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/util/local_addr.hpp"

namespace kx {

// The route kind of an address reached through the interface named `iface` (empty when
// unknown): "p2p", "hotspot", "local", "lan" or "other". A leading "::ffff:" is ignored.
// The first matching rule wins:
//   "p2p"     interface name starts with p2p (any case), or address in 192.168.49/24;
//   "hotspot" interface name starts with ap<digit>, swlan, softap, wlan1 or rndis (any
//             case), or address in 192.168.43/24 (Android) or 172.20.10/24 (iPhone);
//   "local"   127/8, "::1" or "localhost";
//   "lan"     10/8, 192.168/16, 172.16/12, 169.254/16;
//   "other"   anything else, including text that is not an address.
std::string classify(std::string_view address, std::string_view iface);

// The host of a URL without port or brackets ("http://[fe80::1]:80/x" gives "fe80::1").
// Empty when the URL does not parse: no "scheme://" authority, an unclosed bracket, a port
// that is not digits, or blanks or control characters anywhere.
std::string hostOf(std::string_view url);

// The first of `locals` whose subnet holds `address`: its address and `address` agree in
// every bit of its netmask (a netmask that is not a dotted IPv4 mask counts as
// 255.255.255.0). Only IPv4 takes part (an IPv4-mapped "::ffff:a.b.c.d" counts as IPv4);
// nullopt when `address` is not IPv4 or no subnet holds it.
std::optional<LocalAddr> ifaceFor(std::string_view address, const std::vector<LocalAddr>& locals);

// classify of the URL's host with the name of the local interface whose subnet holds it
// (no name when none does). A URL that does not parse classifies as "other".
std::string routeKindOf(std::string_view url, const std::vector<LocalAddr>& locals);

// The route class of an incoming request (the "net" a join reports): the remote address
// classified with the name of the local interface that received the request. When that
// gives "lan" and the receiving interface is one of `locals`, its own local address is
// classified instead (with the same interface name). The receiving interface is the entry
// of `locals` whose address is `localAddr` (a leading "::ffff:" ignored on both sides); a
// loopback or unknown local address has no interface.
std::string requestRouteClass(const std::string& remoteAddr, const std::string& localAddr,
                              const std::vector<LocalAddr>& locals);

}  // namespace kx
