/*
 * Lists the IPv4 addresses of this PC and orders them by a score computed from the interface name
 * and the address text. localAddresses drops 127.x.x.x, turns the raw bytes into dotted text and
 * passes the list through rankAddresses, which calls addressScore for both sides of each
 * comparison.
 */
#include "local_addr.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <regex>
#include <string_view>

#include "platform/network.hpp"

namespace kx {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes of
  // an interface name.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string dotted(const std::array<std::uint8_t, 4>& b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}  // namespace

int addressScore(const LocalAddr& addr) {
  static const std::regex lanName("^(ap|swlan|wlan|wl|wi-?fi|en)", std::regex::icase);
  static const std::regex privateAddr(R"(^(192\.168\.|10\.|172\.(1[6-9]|2\d|3[01])\.))");
  static constexpr std::string_view kVirtual[] = {"vethernet", "docker", "veth", "br-", "virbr",
                                                  "vmnet",     "vbox",   "tun",  "tap", "utun"};
  int score = 0;
  if (std::regex_search(addr.Iface, lanName)) score += 2;
  if (std::regex_search(addr.Address, privateAddr)) score += 1;
  const std::string name = lower(addr.Iface);
  for (std::string_view marker : kVirtual) {
    if (name.find(marker) != std::string::npos) {
      score -= 3;
      // One penalty per name: "vethernet" also contains "veth" and would otherwise lose 6.
      break;
    }
  }
  return score;
}

std::vector<LocalAddr> rankAddresses(std::vector<LocalAddr> addrs) {
  std::stable_sort(addrs.begin(), addrs.end(),
                   [](const LocalAddr& x, const LocalAddr& y) { return addressScore(x) > addressScore(y); });
  return addrs;
}

std::vector<LocalAddr> localAddresses() {
  std::vector<LocalAddr> out;
  for (const sys::InterfaceAddress& a : sys::interfaceAddresses())
    if (a.ip[0] != 127) out.push_back({a.name, dotted(a.ip), dotted(a.mask), {}});
  return rankAddresses(std::move(out));
}

json::Value toJson(const LocalAddr& addr) {
  json::Value v = json::Value::object();
  v.set("iface", addr.Iface);
  v.set("address", addr.Address);
  v.set("netmask", addr.Netmask);
  if (!addr.URL.empty()) v.set("url", addr.URL);
  return v;
}

}  // namespace kx
