/*
 * Checks the small helpers shared by the host: random ids, the clock, cleaning of peer paths,
 * merging of byte ranges, free file names, ranking of local addresses and the choice of a peer's
 * version. Most tests walk a table of inputs and expected results and print the failing row. The
 * file name tests work on real files, in a temporary folder made anew for each test. The clock, id
 * and address listing tests depend on the machine or on chance, so they check the form or bounds
 * of a result and not an exact value.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/util/util.hpp"

namespace fs = std::filesystem;

namespace {

using Parts = std::vector<std::string>;

// An odd length loses a digit: 7 gives 7 / 2 = 3 bytes, hence 6 digits. Callers that need an exact
// length must ask for an even one.
TEST(Rid, GivesLowercaseHexOfHalfTheLengthInBytes) {
  for (int n : {8, 12, 16, 32}) {
    const std::string id = kx::rid(n);
    ASSERT_EQ(id.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_EQ(kx::rid(7).size(), 6u);  // n/2 bytes, two digits each
  EXPECT_EQ(kx::rid(0), "");
}

// Sixteen digits are 64 random bits, so a repeat within 1000 ids points to a broken source and not
// to bad luck.
TEST(Rid, DoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(kx::rid(16));
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(NowMs, IsWallClockMilliseconds) {
  // 2020-01-01 and 2100-01-01: catches seconds or microseconds by mistake.
  EXPECT_GT(kx::nowMs(), 1577836800000LL);
  EXPECT_LT(kx::nowMs(), 4102444800000LL);
}

// A path as a peer sent it, the name to fall back on when the path is empty, and the cleaned
// elements expected.
struct SanitizeCase {
  const char* rel;
  const char* name;
  Parts want;
};

// Both slashes separate elements. Each element loses spaces and dots at its ends, and one left
// empty is dropped, which is how .. disappears. Characters such as : and * and control characters
// become underscores, so C: turns into C_, while other UTF-8 text stays. If nothing remains, the
// result is the single element file, so it is not empty in any of these cases.
TEST(SanitizeRel, CleansPeerPaths) {
  const SanitizeCase cases[] = {
      {"../../a/./b", "", {"a", "b"}},
      {"  .hidden. ", "", {"hidden"}},
      {"x:y*z", "", {"x_y_z"}},
      {"", "", {"file"}},
      {"", "photo.jpg", {"photo.jpg"}},
      {"", "../..", {"file"}},
      {"dir\\sub\\\\f.txt", "ignored", {"dir", "sub", "f.txt"}},
      {"//a///b//", "", {"a", "b"}},
      {"a<b>c\"d|e?f", "", {"a_b_c_d_e_f"}},
      {"tab\there\x01nul\x1f", "", {"tab_here_nul_"}},
      {"...", "", {"file"}},
      {". . /x", "", {"x"}},
      {"C:\\Users\\me\\x.txt", "", {"C_", "Users", "me", "x.txt"}},
      {"/etc/passwd", "", {"etc", "passwd"}},
      {"résumé/ünïcode ✓.txt", "", {"résumé", "ünïcode ✓.txt"}},
      {"a. /b", "", {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kx::sanitizeRel(c.rel, c.name), c.want) << "rel=" << c.rel << " name=" << c.name;
  }
}

TEST(SanitizeRel, KeepsAnEmbeddedNulAsAnUnderscore) {
  // The explicit length carries the zero byte into the string. The table above cannot hold this
  // case, because its const char* fields would end at the a.
  const std::string rel("a\0b", 3);
  EXPECT_EQ(kx::sanitizeRel(rel, ""), Parts{"a_b"});
}

// The ranges held before, the half-open range [a, b) to add, and the ranges expected after.
struct RangeCase {
  kx::ByteRanges start;
  std::int64_t a, b;
  kx::ByteRanges want;
};

// The result stays sorted and without touching neighbours. Adding [2, 8) to {0, 2}, {4, 6}, {8,
// 10} meets the first range at 2 and the last at 8, so all become {0, 10}. Adding [3, 5) leaves
// the first alone and grows the second to {3, 6}. An empty or reversed range, such as [10, 10) or
// [12, 10), changes nothing.
TEST(AddRange, MergesOverlappingAndTouchingRanges) {
  const kx::ByteRanges gap = {{0, 2}, {8, 9}};
  const RangeCase cases[] = {
      {gap, 10, 10, gap},
      {gap, 12, 10, gap},
      {gap, 3, 7, {{0, 2}, {3, 7}, {8, 9}}},
      {gap, 1, 8, {{0, 9}}},
      {{{0, 5}}, 5, 9, {{0, 9}}},
      {{}, 4, 6, {{4, 6}}},
      {gap, 20, 30, {{0, 2}, {8, 9}, {20, 30}}},
      {{{5, 6}}, 0, 1, {{0, 1}, {5, 6}}},
      {{{0, 2}, {4, 6}, {8, 10}}, 2, 8, {{0, 10}}},
      {{{0, 2}, {4, 6}, {8, 10}}, 3, 5, {{0, 2}, {3, 6}, {8, 10}}},
      {{{0, 100}}, 10, 20, {{0, 100}}},
      {{{10, 20}}, 0, 100, {{0, 100}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kx::addRange(c.start, c.a, c.b), c.want) << "[" << c.a << ", " << c.b << ")";
  }
}

class UniquePath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kx-util-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  // Makes an empty file. A failed ASSERT here leaves only this function, and the calling test goes
  // on with the failure recorded.
  void touch(const std::string& name) const {
    int fd = ::open(at(name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  std::string dir_;
};

TEST_F(UniquePath, ReturnsAFreePathUnchanged) { EXPECT_EQ(kx::uniquePath(at("photo.jpg")), at("photo.jpg")); }

// The number goes before the last dot's extension only, so a.tar.gz keeps just .gz behind it. In
// .env the whole name counts as extension, which leaves nothing before the number.
TEST_F(UniquePath, NumbersTakenNames) {
  struct Case {
    const char* taken;
    const char* want;
  } cases[] = {
      {"photo.jpg", "photo (1).jpg"},
      {"a.tar.gz", "a.tar (1).gz"},
      {".env", " (1).env"},
      {"README", "README (1)"},
  };
  for (const auto& c : cases) {
    touch(c.taken);
    EXPECT_EQ(kx::uniquePath(at(c.taken)), at(c.want)) << c.taken;
  }
}

TEST_F(UniquePath, SkipsEveryTakenNumber) {
  touch("photo.jpg");
  touch("photo (1).jpg");
  EXPECT_EQ(kx::uniquePath(at("photo.jpg")), at("photo (2).jpg"));
}

// The folder's own dot must not be taken for the start of an extension, or the number would land
// inside the folder's name.
TEST_F(UniquePath, TakesTheExtensionFromTheLastElementOnly) {
  fs::create_directory(at("v1.2"));
  touch("v1.2/notes");
  EXPECT_EQ(kx::uniquePath(at("v1.2/notes")), at("v1.2/notes (1)"));
}

TEST_F(UniquePath, CountsAFolderOrDanglingLinkAsTaken) {
  fs::create_directory(at("album"));
  EXPECT_EQ(kx::uniquePath(at("album")), at("album (1)"));
  // A check that follows links would find no target and call the name free, so the link itself has
  // to count.
  fs::create_symlink(at("nowhere"), at("link.txt"));
  EXPECT_EQ(kx::uniquePath(at("link.txt")), at("link (1).txt"));
}

TEST(AddressScore, RanksLanAddressesFirst) {
  const std::vector<kx::LocalAddr> given = {
      {"vEthernet (WSL)", "172.24.0.1", "255.255.240.0", ""},
      {"Ethernet", "10.0.0.5", "255.0.0.0", ""},
      {"Wi-Fi", "192.168.1.20", "255.255.255.0", ""},
  };
  // By the scores in the next test these are worth -2, 1 and 3, so the given order is fully
  // reversed.
  const auto ranked = kx::rankAddresses(given);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].Iface, "Wi-Fi");
  EXPECT_EQ(ranked[1].Iface, "Ethernet");
  EXPECT_EQ(ranked[2].Iface, "vEthernet (WSL)");
}

// The parts add up: 2 for a name like wlan, wifi, en or ap in either case, 1 for a private range,
// and -3 for a virtual adapter's name. So enx-veth on 192.168 gets 2 - 3 + 1 = 0. Of the 172
// addresses only 172.16 to 172.31 are private, hence the rows just outside at 172.15 and 172.32.
TEST(AddressScore, ScoresNamesAndRanges) {
  struct Case {
    const char* iface;
    const char* address;
    int want;
  } cases[] = {
      {"wlan0", "192.168.0.2", 3},    {"WLP2S0", "8.8.8.8", 2},
      {"wifi", "172.16.0.1", 3},      {"Wi-Fi 2", "172.31.255.1", 3},
      {"enp3s0", "172.32.0.1", 2},    {"eth0", "172.15.0.1", 0},
      {"eth0", "10.1.2.3", 1},        {"ap0", "100.64.0.1", 2},
      {"docker0", "172.17.0.1", -2},  {"br-1a2b", "172.18.0.1", -2},
      {"tun0", "10.8.0.2", -2},       {"VirtualBox Host-Only vboxnet0", "192.168.56.1", -2},
      {"enx-veth", "192.168.1.2", 0}, {"utun3", "8.8.8.8", -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kx::addressScore({c.iface, c.address, "", ""}), c.want) << c.iface << " " << c.address;
  }
}

// wlan0 scores 2 and moves ahead. The three eth addresses score 1 each and must keep their order,
// which needs a stable sort.
TEST(AddressScore, KeepsEnumerationOrderForEqualScores) {
  const std::vector<kx::LocalAddr> given = {{"eth0", "10.0.0.1", "", ""},
                                            {"eth1", "10.0.0.2", "", ""},
                                            {"wlan0", "8.8.8.8", "", ""},
                                            {"eth2", "10.0.0.3", "", ""}};
  const auto ranked = kx::rankAddresses(given);
  std::vector<std::string> order;
  order.reserve(ranked.size());
  for (const auto& a : ranked) order.push_back(a.Iface);
  EXPECT_EQ(order, (std::vector<std::string>{"wlan0", "eth0", "eth1", "eth2"}));
}

// Passes without checking anything on a machine that has no such address.
TEST(LocalAddresses, ListsOnlyDottedNonLoopbackIPv4) {
  for (const auto& a : kx::localAddresses()) {
    EXPECT_NE(a.Iface, "lo");
    EXPECT_NE(a.Address.rfind("127.", 0), 0u) << a.Address;
    EXPECT_EQ(std::count(a.Address.begin(), a.Address.end(), '.'), 3) << a.Address;
    EXPECT_EQ(std::count(a.Netmask.begin(), a.Netmask.end(), '.'), 3) << a.Netmask;
    EXPECT_TRUE(a.URL.empty());
  }
}

TEST(LocalAddrJson, LeavesOutAnEmptyUrl) {
  kx::LocalAddr a{"wlan0", "192.168.1.20", "255.255.255.0", ""};
  EXPECT_EQ(kx::json::marshal(kx::toJson(a)),
            R"({"iface":"wlan0","address":"192.168.1.20","netmask":"255.255.255.0"})");
  a.URL = "http://192.168.1.20:53530";
  EXPECT_EQ(
      kx::json::marshal(kx::toJson(a)),
      R"({"iface":"wlan0","address":"192.168.1.20","netmask":"255.255.255.0","url":"http://192.168.1.20:53530"})");
}

TEST(VerOf, PrefersAWellFormedVersionString) {
  // The table keeps pointers to these values, with null for a missing version, so they must live
  // as long as it does.
  const kx::json::Value v201("2.0.1"), v15("1.5"), word("beta"), noMinor("3."), lead(".5"),
      num = kx::json::Value::number("2.1"), v10x("10.20x");
  struct Case {
    const kx::json::Value* v;
    std::size_t caps;
    const char* pub;
    const char* want;
  } cases[] = {
      {&v201, 0, "", "2.0"},      {&v15, 1, "k", "1.5"},   {&v10x, 0, "", "10.20"},  {nullptr, 1, "", "1.2"},
      {nullptr, 0, "key", "1.1"}, {nullptr, 0, "", "1.0"}, {&word, 1, "key", "1.2"}, {&noMinor, 0, "key", "1.1"},
      {&lead, 0, "", "1.0"},      {&num, 0, "", "1.0"},  // a number is not a version string
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kx::verOf(c.v, c.caps, c.pub), c.want)
        << (c.v ? kx::json::marshal(*c.v) : "missing") << " caps=" << c.caps << " pub=" << c.pub;
  }
}

}  // namespace
