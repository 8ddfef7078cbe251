// Broadcast addresses, and which datagrams discovery takes: the datagram this host sends
// reads back; foreign, damaged or absurd ones are refused.
#include <gtest/gtest.h>

#include "apps/discovery_wire.hpp"
#include "host/json/json.hpp"

using namespace kx;

namespace {

// Checks the pure parts of discovery without opening a socket: the broadcast addresses computed
// from the local addresses, and the JSON datagram as it is written and read. The host described by
// self is written with discoDatagram and read back with readDatagram, which shows that both agree
// on the fields. Handwritten datagrams then mark the border between what is refused as a whole and
// what is accepted with single entries dropped.
LocalAddr local(const char* address, const char* netmask) { return LocalAddr{"eth0", address, netmask, ""}; }

// Puts a list into one string so that a single comparison covers its entries and their order.
std::string joined(const std::vector<std::string>& list) {
  std::string s;
  for (const auto& e : list) s += (s.empty() ? "" : " ") + e;
  return s;
}

DiscoSelf self() {
  DiscoSelf s;
  s.V = "1.5.2";
  s.ID = "a1b2c3d4e5f60718";
  s.Name = "Desk";
  s.Kind = "windows";
  s.Port = 53530;
  s.Pub = "BPub";
  s.Caps = json::stringArray({"e2e", "route"});
  s.Addrs = {"192.168.1.20", "10.0.0.5"};
  return s;
}

}  // namespace

TEST(BcastAddrs, Table) {
  struct Case {
    const char* what;
    std::vector<LocalAddr> locals;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {"none: the limited broadcast only", {}, "255.255.255.255"},
           {"a /24 and a /8",
            {local("192.168.1.20", "255.255.255.0"), local("10.0.0.5", "255.0.0.0")},
            "255.255.255.255 192.168.1.255 10.255.255.255"},
           {"a /22 and a /30",
            {local("172.16.5.9", "255.255.252.0"), local("100.64.0.5", "255.255.255.252")},
            "255.255.255.255 172.16.7.255 100.64.0.7"},
           {"two addresses of one subnet give it once",
            {local("192.168.1.20", "255.255.255.0"), local("192.168.1.21", "255.255.255.0")},
            "255.255.255.255 192.168.1.255"},
           {"a /32 broadcasts to itself", {local("10.1.2.3", "255.255.255.255")}, "255.255.255.255 10.1.2.3"},
           {"addresses or masks that are not IPv4 are left out",
            {local("fe80::1", "ffff:ffff:ffff:ffff::"), local("10.0.0.5", ""), local("", "255.0.0.0"),
             local("10.0.0.5", "x")},
            "255.255.255.255"},
       }) {
    EXPECT_EQ(joined(bcastAddrs(c.locals)), c.want) << c.what;
  }
}

TEST(Datagram, OwnDatagramReadsBack) {
  std::string bytes = discoDatagram(self(), true);
  // Parsed as plain JSON first, to check fields as they stand on the wire: v is sent, although
  // readDatagram leaves Info.V null.
  auto parsed = json::parse(bytes);
  ASSERT_TRUE(parsed) << bytes;
  EXPECT_EQ(json::marshal(*parsed->find("kx")), "1");
  EXPECT_EQ(parsed->find("v")->str(), "1.5.2");
  auto s = readDatagram(bytes);
  ASSERT_TRUE(s) << bytes;
  EXPECT_EQ(s->Info.ID, "a1b2c3d4e5f60718");
  EXPECT_EQ(s->Info.Name, "Desk");
  EXPECT_EQ(s->Info.Kind, "windows");
  EXPECT_EQ(s->Info.Port, 53530);
  EXPECT_EQ(s->Info.Pub, "BPub");
  EXPECT_TRUE(s->Info.HasCaps);
  EXPECT_EQ(joined(s->Info.Caps), "e2e route");
  EXPECT_TRUE(s->Info.V.isNull()) << "the version follows from caps and key";
  EXPECT_EQ(joined(s->Addrs), "192.168.1.20 10.0.0.5");
  EXPECT_TRUE(s->Ask);
  // The second argument of discoDatagram alone decides Ask, so the same host is written once with
  // each value.
  EXPECT_FALSE(readDatagram(discoDatagram(self(), false))->Ask);
}

TEST(Datagram, WhatIsRefused) {
  std::string good = discoDatagram(self(), false);
  // The name alone has the largest permitted size, so the whole is certainly above it. The JSON is
  // otherwise valid, which leaves the size as the reason for the refusal.
  std::string huge = R"({"kx":1,"id":"abcd","port":1,"name":")" + std::string(kMaxDatagramBytes, 'x') + "\"}";
  // The cases about id and port keep the other fields valid, so the named one must cause the
  // refusal. In the control character case the raw string holds a JSON escape, so the text parses
  // and the line break appears only in the decoded id.
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"empty", ""},
           {"not JSON", "hello"},
           {"cut short", good.substr(0, good.size() - 5)},
           {"a list", "[1]"},
           {"kx missing", R"({"id":"abcd","port":5})"},
           {"kx 2", R"({"kx":2,"id":"abcd","port":5})"},
           {"kx true", R"({"kx":true,"id":"abcd","port":5})"},
           {"kx \"one\"", R"({"kx":"one","id":"abcd","port":5})"},
           {"no id", R"({"kx":1,"port":5})"},
           {"an id with a blank", R"({"kx":1,"id":"ab cd","port":5})"},
           {"an id with a control character", R"({"kx":1,"id":"ab\ncd","port":5})"},
           {"an id of 65 characters", R"({"kx":1,"id":")" + std::string(65, 'a') + R"(","port":5})"},
           {"no port", R"({"kx":1,"id":"abcd"})"},
           {"port 0", R"({"kx":1,"id":"abcd","port":0})"},
           {"port 65536", R"({"kx":1,"id":"abcd","port":65536})"},
           {"port -1", R"({"kx":1,"id":"abcd","port":-1})"},
           {"port 80.5", R"({"kx":1,"id":"abcd","port":80.5})"},
           {"port 1e9", R"({"kx":1,"id":"abcd","port":1e9})"},
           {"port true", R"({"kx":1,"id":"abcd","port":true})"},
           {"port \"http\"", R"({"kx":1,"id":"abcd","port":"http"})"},
           {"far bigger than a real datagram", huge},
       }) {
    EXPECT_FALSE(readDatagram(bytes)) << what;
  }
}

TEST(Datagram, WhatIsReadLeniently) {
  // The numeric text "1" counts as kx 1; a port as text is a port.
  auto s = readDatagram(R"({"kx":"1","id":"abcd","port":"53531","ask":1})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Info.Port, 53531);
  EXPECT_TRUE(s->Ask);
  EXPECT_FALSE(s->Info.HasCaps);

  // Advertised entries that are not dotted IPv4 addresses are dropped; at most 16 are read.
  std::string addrs;
  // Each entry brings its own leading comma because the list is appended to five unusable entries.
  for (int i = 0; i < 40; ++i) addrs += ",\"10.0.0." + std::to_string(i + 1) + "\"";
  s = readDatagram(R"({"kx":1,"id":"abcd","port":9,"addrs":["evil.example/x?","10.0.0.07",5,"::1","192.168.1.5:80")" +
                   addrs + "]}");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Addrs.size(), 16u);
  EXPECT_EQ(s->Addrs.front(), "10.0.0.1");

  // A datagram of exactly the largest size is still read.
  std::string padded = R"({"kx":1,"id":"abcd","port":9,"name":")";
  // The 2 leaves room for the closing quote and brace, so the finished text has exactly the
  // permitted size.
  padded += std::string(kMaxDatagramBytes - padded.size() - 2, 'n') + "\"}";
  ASSERT_EQ(padded.size(), kMaxDatagramBytes);
  EXPECT_TRUE(readDatagram(padded));

  // Capabilities: the first 16 entries, long ones dropped; a key that is not a string is none.
  std::string caps = "\"" + std::string(65, 'c') + "\"";
  for (int i = 0; i < 20; ++i) caps += ",\"c" + std::to_string(i) + "\"";
  s = readDatagram(R"({"kx":1,"id":"abcd","port":9,"pub":5,"caps":[)" + caps + "]}");
  ASSERT_TRUE(s);
  // Unlike the addresses, a dropped capability does use up a place: the first 16 entries are the
  // long one and c0 to c14, which leaves 15.
  EXPECT_EQ(s->Info.Caps.size(), 15u);
  // A key of the wrong type is read as an empty one and does not make the datagram invalid.
  EXPECT_EQ(s->Info.Pub, "");
}
