/*
 * Sorts addresses and URLs into route kinds by text patterns, and uses IPv4 arithmetic only to
 * find the local subnet. A URL is reduced to its bare host by hostOf, ifaceFor looks for a local
 * interface on the same subnet, and classify turns the host and that interface's name into a kind.
 * For an incoming request the interface is found by comparing whole addresses instead, and
 * classify may run a second time on the receiving address. Text that cannot be parsed travels on
 * as an empty string, which no pattern matches.
 */
#include "apps/route_class.hpp"

#include <cstdint>
#include <regex>

#include "host/util/ipv4.hpp"

namespace kx {

namespace {

constexpr std::string_view kMappedPrefix = "::ffff:";

// The result is a view into the caller's text and must not outlive it.
std::string_view withoutMappedPrefix(std::string_view address) {
  if (address.starts_with(kMappedPrefix)) address.remove_prefix(kMappedPrefix.size());
  return address;
}

// regex_search looks anywhere in the text, so each pattern has to carry its own ^ to mean "starts
// with".
bool matches(std::string_view text, const std::regex& re) { return std::regex_search(text.begin(), text.end(), re); }

// The address as a 32-bit number (network order folded to host order), or nullopt when
// it is not a dotted IPv4 address.
std::optional<std::uint32_t> ipv4(std::string_view text) { return parseIPv4(withoutMappedPrefix(text)); }

bool isDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hasControl(std::string_view s) {
  // The bytes are read as unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative
  // and count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Drops "scheme:" when the text starts with a valid scheme name.
std::string_view withoutScheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return url;
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(url[0])) return url;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return url;
  }
  return url.substr(colon + 1);
}

}  // namespace

std::string classify(std::string_view address, std::string_view iface) {
  // The patterns are static because compiling a regex is slow; they are built once, on the first
  // call.
  static const std::regex p2pIface("^p2p", std::regex::icase);
  static const std::regex p2pAddr(R"(^192\.168\.49\.)");
  static const std::regex hotspotIface(R"(^(ap\d|swlan|softap|wlan1|rndis))", std::regex::icase);
  static const std::regex hotspotAddr(R"(^192\.168\.43\.|^172\.20\.10\.)");
  static const std::regex loopbackAddr(R"(^127\.)");
  static const std::regex lanAddr(R"(^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.|169\.254\.))");

  address = withoutMappedPrefix(address);
  // The narrow ranges must be tested before the LAN: 192.168.49.x and 192.168.43.x also lie in
  // 192.168/16, and 172.20.10.x in 172.16/12.
  if (matches(iface, p2pIface) || matches(address, p2pAddr)) return "p2p";
  if (matches(iface, hotspotIface) || matches(address, hotspotAddr)) return "hotspot";
  if (matches(address, loopbackAddr) || address == "::1" || address == "localhost") return "local";
  if (matches(address, lanAddr)) return "lan";
  return "other";
}

std::string hostOf(std::string_view url) {
  if (hasControl(url)) return {};
  auto rest = withoutScheme(url);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.find(' ') != std::string_view::npos) return {};

  // Brackets are handled before the port, because an IPv6 address has colons of its own.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    auto after = authority.substr(close + 1);
    if (!after.empty() && !(after.starts_with(':') && isDigits(after.substr(1)))) return {};
    // For "[fe80::1]:80" the bracket closes at index 8, so the 7 characters from index 1 are the
    // host.
    return std::string(authority.substr(1, close - 1));
  }
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (!isDigits(authority.substr(colon + 1))) return {};
    authority = authority.substr(0, colon);
  }
  return std::string(authority);
}

std::optional<LocalAddr> ifaceFor(std::string_view address, const std::vector<LocalAddr>& locals) {
  auto target = ipv4(address);
  if (!target) return std::nullopt;
  for (const auto& local : locals) {
    auto own = ipv4(local.Address);
    if (!own) continue;
    std::uint32_t mask = ipv4(local.Netmask).value_or(0xffffff00u);
    if ((*own & mask) == (*target & mask)) return local;
  }
  return std::nullopt;
}

std::string routeKindOf(std::string_view url, const std::vector<LocalAddr>& locals) {
  std::string host = hostOf(url);
  auto local = ifaceFor(host, locals);
  return classify(host, local ? std::string_view(local->Iface) : std::string_view());
}

std::string requestRouteClass(const std::string& remoteAddr, const std::string& localAddr,
                              const std::vector<LocalAddr>& locals) {
  const LocalAddr* receiving = nullptr;
  auto own = withoutMappedPrefix(localAddr);
  for (const auto& local : locals) {
    // An empty local address must not match an entry whose address is empty too.
    if (!own.empty() && withoutMappedPrefix(local.Address) == own) {
      receiving = &local;
      break;
    }
  }
  std::string_view iface = receiving ? std::string_view(receiving->Iface) : std::string_view();
  std::string kind = classify(remoteAddr, iface);
  if (kind == "lan" && receiving) kind = classify(receiving->Address, iface);
  return kind;
}

}  // namespace kx
