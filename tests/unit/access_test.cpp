// Who may join as whom: secrets compared in constant time, ids bound to keys with a
// bounded table, one-time window codes, and the trusted keys kept in the settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "host/access/key_bindings.hpp"
#include "host/access/same_secret.hpp"
#include "host/access/window_codes.hpp"
#include "host/cfg.hpp"

using namespace kx;

TEST(SameSecret, Table) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string given;
    std::string expected;
    bool same;
  };
  // The wrong values differ from the key in one place each: the last character, the first, one
  // extra, one missing. A comparison that stopped at the shorter length would pass the fourth and
  // fifth rows, and one that ignored letter case would pass the last.
  const Case cases[] = {
      {key, key, true},
      {key.substr(0, 31) + "0", key, false},
      {"1" + key.substr(1), key, false},
      {key + " ", key, false},
      {key.substr(0, 31), key, false},
      {"", key, false},
      {"", "", false},  // an unset secret admits nobody
      {"ABCDEF", "abcdef", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sameSecret(c.given, c.expected), c.same) << "'" << c.given << "' vs '" << c.expected << "'";
}

TEST(KeyBindings, AnIdKeepsTheKeyItFirstBoundTo) {
  KeyBindings keys;
  EXPECT_EQ(keys.keyOf("phone"), nullptr);
  ASSERT_TRUE(keys.bind("phone", "key-A", nullptr));
  ASSERT_NE(keys.keyOf("phone"), nullptr);
  EXPECT_EQ(*keys.keyOf("phone"), "key-A");
  // Binding again only marks it used: the key stays the first one.
  ASSERT_TRUE(keys.bind("phone", "key-B", nullptr));
  EXPECT_EQ(*keys.keyOf("phone"), "key-A");
  EXPECT_EQ(keys.size(), 1u);
}

// Use order decides who leaves. After a, b, c and then b again, the order from oldest is a, c, b.
// Binding d needs a place: a is the oldest but the predicate holds it, so c goes and the size
// stays 3.
TEST(KeyBindings, AFullTableForgetsTheLeastRecentlyUsedIdThatMayGo) {
  KeyBindings keys(3);
  const std::set<std::string> kept = {"a"};
  auto mustKeep = [&](const std::string& id) { return kept.contains(id); };
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(keys.bind(id, std::string("k-") + id, mustKeep));
  ASSERT_TRUE(keys.bind("b", "k-b", mustKeep));  // b used again: c is now the oldest that may go
  ASSERT_TRUE(keys.bind("d", "k-d", mustKeep));
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_NE(keys.keyOf("a"), nullptr) << "an id that must stay is never forgotten";
  EXPECT_NE(keys.keyOf("b"), nullptr);
  EXPECT_EQ(keys.keyOf("c"), nullptr);
  EXPECT_NE(keys.keyOf("d"), nullptr);
}

// When no id may be dropped, the table refuses the new one instead of growing past its limit of 2.
TEST(KeyBindings, AFullTableOfIdsThatMustStayBindsNothing) {
  KeyBindings keys(2);
  auto keepAll = [](const std::string&) { return true; };
  ASSERT_TRUE(keys.bind("a", "k", keepAll));
  ASSERT_TRUE(keys.bind("b", "k", keepAll));
  EXPECT_FALSE(keys.bind("c", "k", keepAll));
  EXPECT_EQ(keys.keyOf("c"), nullptr);
  // An id that is already bound needs no new place, so a full table does not turn it away.
  EXPECT_TRUE(keys.bind("a", "k", keepAll)) << "ids already bound still join";
}

TEST(WindowCodes, ACodeOpensOnceWithinAMinute) {
  std::int64_t now = 1'000'000;
  // The clock is captured by reference, so raising `now` below ages the codes without waiting.
  WindowCodes codes([&] { return now; });
  const std::string code = codes.mint();
  EXPECT_EQ(code.size(), 32u);
  EXPECT_FALSE(codes.redeem(""));
  // Swaps the last character for one that surely differs. The failed tries must not use up the
  // real code, which still opens on the next line.
  EXPECT_FALSE(codes.redeem(code.substr(0, 31) + (code.back() == '0' ? "1" : "0")));
  EXPECT_TRUE(codes.redeem(code));
  EXPECT_FALSE(codes.redeem(code)) << "a second use gets nothing";

  const std::string late = codes.mint();
  // The limit is exclusive: a code aged exactly kLifeMs is refused, and one millisecond less still
  // opens.
  now += WindowCodes::kLifeMs;
  EXPECT_FALSE(codes.redeem(late)) << "a late use gets nothing";

  const std::string inTime = codes.mint();
  now += WindowCodes::kLifeMs - 1;
  EXPECT_TRUE(codes.redeem(inTime));
}

TEST(WindowCodes, OnlyTheNewestCodesStayLive) {
  // Time stands still here, so age cannot be what ends the first code. With it, kMaxLive + 1 codes
  // are minted, one more than may live, and the oldest is pushed out.
  WindowCodes codes([] { return std::int64_t{0}; });
  const std::string first = codes.mint();
  std::string last;
  for (std::size_t i = 0; i < WindowCodes::kMaxLive; ++i) last = codes.mint();
  EXPECT_FALSE(codes.redeem(first));
  EXPECT_TRUE(codes.redeem(last));
}

TEST(Cfg, TrustedKeysAreKeptBesideTheTrustedList) {
  // The value 5 is not a string, so the entry "bad" is dropped while its neighbour still loads.
  const char* text = R"({"trusted":["a","b"],"trustedKeys":{"a":"pub-a","bad":5}})";
  Cfg c = cfgFromJson(*json::parse(text));
  EXPECT_EQ(c.Trusted, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.TrustedKeys, (std::map<std::string, std::string>{{"a", "pub-a"}}));
  const std::string out = json::marshal(cfgToJson(c));
  // The search text spans both fields, so it also fixes their order in the output and shows that
  // "bad" is not written back.
  EXPECT_NE(out.find(R"("trusted":["a","b"],"trustedKeys":{"a":"pub-a"})"), std::string::npos) << out;
  // A file from before keys were kept loads with none.
  EXPECT_TRUE(cfgFromJson(*json::parse(R"({"trusted":["a"]})")).TrustedKeys.empty());
}
