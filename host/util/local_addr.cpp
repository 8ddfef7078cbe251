#include "local_addr.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <regex>
#include <string_view>

namespace kx {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string dotted(const unsigned char* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// The four IPv4 bytes of an address, or nullptr when it is not IPv4 (or IPv4-mapped IPv6).
const unsigned char* ipv4Bytes(const sockaddr* sa) {
  if (sa == nullptr) return nullptr;
  if (sa->sa_family == AF_INET) {
    return reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(in6)) return in6->s6_addr + 12;
  }
  return nullptr;
}

// The last four bytes of the mask, whatever its family (a 16-byte mask of a mapped address).
std::array<unsigned char, 4> maskBytes(const sockaddr* sa) {
  std::array<unsigned char, 4> out{};
  if (sa == nullptr) return out;
  if (sa->sa_family == AF_INET) {
    std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    std::memcpy(out.data(), reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr + 12, 4);
  }
  return out;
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
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  struct Found {
    unsigned index;
    LocalAddr addr;
  };
  std::vector<Found> found;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const unsigned char* ip = ipv4Bytes(it->ifa_addr);
    if (ip == nullptr || ip[0] == 127) continue;
    const auto mask = maskBytes(it->ifa_netmask);
    found.push_back({::if_nametoindex(it->ifa_name), {it->ifa_name, dotted(ip), dotted(mask.data()), {}}});
  }
  ::freeifaddrs(list);
  // getifaddrs lists by address family first; interface order is what ties keep.
  std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.index < y.index; });
  std::vector<LocalAddr> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.addr));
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
