/*
 * Checks how addresses, interface names and URLs are sorted into the route kinds p2p, hotspot,
 * local, lan and other. The tests build up in steps: first the classifier on an address and
 * interface, then the host taken from a URL and the interface found by subnet, then the two
 * functions that answer for a whole URL or an incoming request. Each test walks a table and prints
 * the failing input. The local addresses are made up, so results don't depend on the machine's
 * network.
 */
#include <gtest/gtest.h>

#include "apps/route_class.hpp"

using namespace kx;

namespace {

// Takes the netmask as text, so a test can also pass one that cannot be parsed.
LocalAddr local(const char* iface, const char* address, const char* netmask) {
  return LocalAddr{iface, address, netmask, ""};
}

}  // namespace

TEST(Classify, RulesInOrder) {
  struct Case {
    const char* address;
    const char* iface;
    const char* kind;
  };
  for (auto c : std::initializer_list<Case>{
           // Wi-Fi Direct: the group's address or a p2p interface, whatever else matches.
           {"192.168.49.1", "wlan0", "p2p"},
           {"192.168.49.1", "", "p2p"},
           {"10.0.0.5", "p2p-wlan0-0", "p2p"},
           {"10.0.0.5", "P2P0", "p2p"},
           {"192.168.43.1", "p2p0", "p2p"},
           // Hotspots: Android and iPhone subnets, tethering interface names.
           {"172.20.10.1", "", "hotspot"},
           {"192.168.43.1", "", "hotspot"},
           {"10.0.0.5", "ap0", "hotspot"},
           {"10.0.0.5", "AP1", "hotspot"},
           {"10.0.0.5", "swlan0", "hotspot"},
           {"10.0.0.5", "SoftAP", "hotspot"},
           {"192.168.1.5", "wlan1", "hotspot"},
           {"10.0.0.5", "rndis0", "hotspot"},
           {"127.0.0.1", "ap0", "hotspot"},
           {"10.0.0.5", "apx", "lan"},
           {"192.168.1.5", "wlan0", "lan"},
           // Loopback.
           {"127.0.0.1", "", "local"},
           {"127.8.9.10", "", "local"},
           {"::1", "", "local"},
           {"localhost", "", "local"},
           {"::ffff:127.0.0.1", "", "local"},
           // Private ranges and their edges.
           {"::ffff:192.168.1.5", "", "lan"},
           {"10.1.2.3", "", "lan"},
           {"172.16.0.1", "", "lan"},
           {"172.31.255.1", "", "lan"},
           {"169.254.3.4", "", "lan"},
           {"192.168.490.1", "", "lan"},
           {"172.15.0.1", "", "other"},
           {"172.32.0.1", "", "other"},
           {"8.8.8.8", "", "other"},
           {"fe80::1", "", "other"},
           {"", "", "other"},
       }) {
    EXPECT_EQ(classify(c.address, c.iface), c.kind) << c.address << " on " << c.iface;
  }
}

// An empty host is the answer for whatever cannot be parsed, so callers need no separate error
// path. A scheme may be missing as long as "//" is there, user and password are dropped, brackets
// are removed from IPv6 hosts, and a colon with no port after it is accepted.
TEST(Classify, HostOfUrl) {
  struct Case {
    const char* url;
    const char* host;
  };
  for (auto c : std::initializer_list<Case>{
           {"http://192.168.1.5:53530", "192.168.1.5"},
           {"http://192.168.1.5", "192.168.1.5"},
           {"http://192.168.1.5:53530/api/ping?n=1", "192.168.1.5"},
           {"http://[fe80::1]:53530/api", "fe80::1"},
           {"http://[::ffff:10.0.0.1]", "::ffff:10.0.0.1"},
           {"http://user:pw@host.lan:80/x?y#z", "host.lan"},
           {"http://h?x=1", "h"},
           {"http://h:", "h"},
           {"//10.0.0.2:80", "10.0.0.2"},
           // Not parseable: no authority, unclosed bracket, bad port, blanks, control bytes.
           {"10.0.0.2:80", ""},
           {"mailto:x@y", ""},
           {"", ""},
           {"http://[fe80::1", ""},
           {"http://[fe80::1]x", ""},
           {"http://h:port", ""},
           {"http://a b/", ""},
           {"http://h/\n", ""},
       }) {
    EXPECT_EQ(hostOf(c.url), c.host) << c.url;
  }
}

TEST(Classify, IfaceForFindsTheFirstSubnetHoldingTheAddress) {
  const std::vector<LocalAddr> locals = {
      local("wlan0", "192.168.1.20", "255.255.255.0"), local("eth0", "10.0.0.7", "255.0.0.0"),
      local("p2p0", "192.168.49.1", "not a mask"),     local("v6", "fe80::1", "ffff::"),
      local("eth1", "10.0.0.8", "255.255.255.0"),
  };
  struct Case {
    const char* address;
    const char* iface;
  };  // "" means none
  for (auto c : std::initializer_list<Case>{
           {"192.168.1.99", "wlan0"},
           {"192.168.1.20", "wlan0"},
           {"192.168.2.1", ""},
           {"10.200.1.1", "eth0"},
           {"10.0.0.9", "eth0"},       // eth1 holds it too, but eth0 comes first
           {"192.168.49.77", "p2p0"},  // an unreadable netmask counts as /24
           {"192.168.50.1", ""},
           {"::ffff:10.1.1.1", "eth0"},
           {"fe80::2", ""},
           {"localhost", ""},
           {"", ""},
       }) {
    auto found = ifaceFor(c.address, locals);
    // No entry above has an empty name, so "" can only stand for no match.
    EXPECT_EQ(found ? found->Iface : "", c.iface) << c.address;
  }
  EXPECT_FALSE(ifaceFor("192.168.1.5", {}));
}

TEST(Classify, RouteKindOfUsesTheInterfaceOfTheSubnet) {
  struct Case {
    std::vector<LocalAddr> locals;
    const char* url;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {{local("p2p-wlan0-0", "10.0.0.1", "255.255.255.0")}, "http://10.0.0.9:53530", "p2p"},
      {{local("eth0", "10.0.0.1", "255.255.255.0")}, "http://10.0.0.9:53530", "lan"},
      {{local("ap0", "10.0.0.1", "255.255.255.0")}, "http://10.0.0.9", "hotspot"},
      {{local("ap0", "10.0.0.1", "255.255.255.0")}, "http://10.5.0.9", "lan"},
      {{}, "http://127.0.0.1:53531", "local"},
      {{}, "http://[::1]:53530", "local"},
      {{}, "http://8.8.8.8", "other"},
      {{local("ap0", "10.0.0.1", "255.255.255.0")}, "not a url", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(routeKindOf(c.url, c.locals), c.kind) << c.url;
}

TEST(Classify, RequestRouteClassPrefersTheReceivingSideOfALan) {
  const std::vector<LocalAddr> locals = {
      local("wlan0", "192.168.1.20", "255.255.255.0"),
      local("ap0", "10.42.0.1", "255.255.255.0"),
      local("eth0", "172.20.10.2", "255.255.255.240"),
  };
  struct Case {
    const char* remote;
    const char* local;
    const char* kind;
  };
  for (auto c : std::initializer_list<Case>{
           {"127.0.0.1", "127.0.0.1", "local"},
           {"192.168.1.50", "192.168.1.20", "lan"},
           {"10.42.0.5", "10.42.0.1", "hotspot"},   // named by the receiving interface
           {"10.1.2.3", "172.20.10.2", "hotspot"},  // lan from afar, but this PC is on a hotspot
           {"::ffff:10.1.2.3", "::ffff:172.20.10.2", "hotspot"},
           {"::ffff:192.168.1.50", "::ffff:192.168.1.20", "lan"},
           {"10.1.2.3", "", "lan"},              // receiving interface unknown
           {"10.1.2.3", "192.168.7.7", "lan"},   // not one of this PC's listed addresses
           {"8.8.8.8", "172.20.10.2", "other"},  // only a lan answer is looked at again
           {"192.168.49.5", "192.168.1.20", "p2p"},
       }) {
    EXPECT_EQ(requestRouteClass(c.remote, c.local, locals), c.kind) << c.remote << " -> " << c.local;
  }
  // The same pair gives hotspot in the table above. With no listed addresses the receiving side
  // cannot be looked up, so the lan answer stands.
  EXPECT_EQ(requestRouteClass("10.1.2.3", "172.20.10.2", {}), "lan");
}
