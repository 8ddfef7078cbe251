// The IPv4 addresses of this PC at which other devices can reach the host, best first.
#pragma once

#include <string>
#include <vector>

#include "host/json/json.hpp"

namespace kx {

struct LocalAddr {
  std::string Iface;    // interface name
  std::string Address;  // dotted IPv4 address
  std::string Netmask;  // dotted netmask
  std::string URL;      // "http://address:port" once the port is known; else empty
};

// Every IPv4 address (IPv4-mapped IPv6 included, loopback excluded) of every interface
// that is up and is not a loopback interface, ranked by rankAddresses. URL stays empty.
// An interface listing that fails gives an empty list.
std::vector<LocalAddr> localAddresses();

// How likely it is that phones on the LAN reach this address: +2 for a wireless or
// wired-LAN interface name (starts with ap, swlan, wlan, wl, wi-fi, wifi or en, any case),
// +1 for a private address (192.168/16, 10/8, 172.16/12), -3 for a virtual interface
// (name containing vEthernet, docker, veth, br-, virbr, vmnet, vbox, tun, tap or utun,
// any case).
int addressScore(const LocalAddr& addr);

// Highest score first; equal scores keep their order.
std::vector<LocalAddr> rankAddresses(std::vector<LocalAddr> addrs);

// {"iface", "address", "netmask"} plus "url" when URL is not empty.
json::Value toJson(const LocalAddr& addr);

}  // namespace kx
