#include "platform/network.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace kx::sys {

namespace {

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
std::array<std::uint8_t, 4> maskBytes(const sockaddr* sa) {
  std::array<std::uint8_t, 4> out{};
  if (sa == nullptr) return out;
  if (sa->sa_family == AF_INET) {
    std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    std::memcpy(out.data(), reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr + 12, 4);
  }
  return out;
}

}  // namespace

std::vector<InterfaceAddress> interfaceAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddress> found;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const unsigned char* ip = ipv4Bytes(it->ifa_addr);
    if (ip == nullptr) continue;
    InterfaceAddress a;
    a.name = it->ifa_name;
    a.index = ::if_nametoindex(it->ifa_name);
    std::memcpy(a.ip.data(), ip, 4);
    a.mask = maskBytes(it->ifa_netmask);
    found.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  // getifaddrs lists by address family first; interface order is what callers rank by.
  std::stable_sort(found.begin(), found.end(),
                   [](const InterfaceAddress& x, const InterfaceAddress& y) { return x.index < y.index; });
  return found;
}

// SO_REUSEADDR here only lets a listener bind over connections in TIME_WAIT: two
// listeners on one port are refused all the same.
void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

void setKeepAliveTimes(boost::asio::ip::tcp::socket& socket, int seconds) {
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace kx::sys
