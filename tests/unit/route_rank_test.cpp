// rankRoutes and failRoute: the failure window, the speed ratios, kind preference and
// round-trip time, each deciding only where the rules before it do not.
#include <gtest/gtest.h>

#include "apps/route_rank.hpp"

using namespace kx;

namespace {

// Ranks small hand-built candidate lists at a fixed instant and compares the resulting URL order
// as one string, so a wrong order is readable in the failure message. The ranking tests check the
// returned list. The failRoute tests pass the candidates, the current URL and the current route as
// variables, and check afterwards what the call did to them. Because the time is an argument,
// failure ages are exact to the millisecond and no test waits.
constexpr std::int64_t kNow = 1'700'000'000'000;

// A speed or round-trip time of 0 means not measured. Ok stays unset and FailedAt keeps its
// default, so a plain candidate has neither worked nor failed.
RouteCand cand(const char* url, const char* kind, double mbps = 0, double rtt = 0) {
  RouteCand c;
  c.URL = url;
  c.Kind = kind;
  c.Mbps = mbps;
  c.Rtt = rtt;
  return c;
}

std::string order(const std::vector<RouteCand>& ranked) {
  std::string s;
  for (const auto& c : ranked) s += (s.empty() ? "" : " ") + c.URL;
  return s;
}

}  // namespace

TEST(RankRoutes, Table) {
  RouteCand failedLongAgo = cand("F", "p2p", 50);
  failedLongAgo.Ok = false;
  failedLongAgo.FailedAt = kNow - 3'600'000;
  // Ok stays unset, so only the time can put this one last: 59,999 ms is one short of the window,
  // and by kind p2p would beat the other candidate.
  RouteCand failedRecently = cand("R", "p2p", 50);
  failedRecently.FailedAt = kNow - 59'999;
  RouteCand windowOver = cand("W", "p2p");
  windowOver.FailedAt = kNow - 60'000;
  RouteCand probedOk = cand("K", "other");
  probedOk.Ok = true;

  struct Case {
    const char* what;
    std::vector<RouteCand> in;
    const char* want;
  };
  // Rows set the kind or the input order against the rule under test. 20 over 15 is 1.33, above
  // 1.25, so "other" beats "lan"; 25 over 20 is exactly 1.25, so the kind decides and "lan" leads.
  for (const auto& c : std::vector<Case>{
           {"20 MiB/s clearly beats 15 (ratio 1.33), whatever the kind",
            {cand("a", "lan", 15), cand("b", "other", 20)},
            "b a"},
           {"20 against 17 (ratio 1.18) falls to kind", {cand("a", "other", 20), cand("b", "lan", 17)}, "b a"},
           {"20 against 17 of one kind falls to round-trip time",
            {cand("a", "lan", 20, 30), cand("b", "lan", 17, 10)},
            "b a"},
           {"exactly 1.25 times is not clearly faster", {cand("a", "other", 25), cand("b", "lan", 20)}, "b a"},
           {"exactly 0.8 times is not clearly slower", {cand("a", "lan", 16), cand("b", "other", 20)}, "a b"},
           {"a speed on one side only does not decide", {cand("a", "other", 90), cand("b", "lan")}, "b a"},
           {"kind preference",
            {cand("o", "other"), cand("l", "local"), cand("n", "lan"), cand("h", "hotspot"), cand("p", "p2p"),
             cand("x", "weird")},
            "p h n l o x"},
           {"no round-trip time counts as the slowest", {cand("a", "lan", 0, 0), cand("b", "lan", 0, 900)}, "b a"},
           {"equal candidates keep their order", {cand("a", "lan"), cand("b", "lan"), cand("c", "lan")}, "a b c"},
           {"Ok false stays failed however long ago", {failedLongAgo, cand("s", "other", 1)}, "s F"},
           {"a failure 59.999 s ago is in the window", {failedRecently, cand("s", "other")}, "s R"},
           {"after 60 s the failure no longer counts", {cand("s", "other"), windowOver}, "W s"},
           {"Ok true ranks as unknown does", {cand("n", "lan"), probedOk}, "n K"},
           {"an empty list", {}, ""},
       }) {
    auto before = c.in;
    EXPECT_EQ(order(rankRoutes(c.in, kNow)), c.want) << c.what;
    EXPECT_EQ(order(c.in), order(before)) << c.what << ": the input changed";
  }
}

// The ratios are 1.18, 1.17 and 1.38, so ties do not carry over from pair to pair. Such a rule is
// no strict weak ordering, which std::sort requires of its comparison.
TEST(RankRoutes, SpeedsBetweenTheRatiosAreNoOrderYetGiveOneAnswer) {
  // 20 ties 17, 17 ties 14.5, but 20 beats 14.5: whatever the input order, the result is
  // one of the lists, each candidate once, and 20 stays before 14.5.
  std::vector<RouteCand> in{cand("c", "lan", 14.5), cand("b", "lan", 17), cand("a", "lan", 20)};
  auto ranked = rankRoutes(in, kNow);
  ASSERT_EQ(ranked.size(), 3u);
  auto pos = [&](const char* url) {
    for (std::size_t i = 0; i < ranked.size(); ++i)
      if (ranked[i].URL == url) return i;
    // A missing URL gets the size, which is past every real place, so the checks below also fail
    // when a candidate was lost.
    return ranked.size();
  };
  EXPECT_LT(pos("a"), pos("c")) << order(ranked);
  EXPECT_LT(pos("b"), ranked.size());
}

TEST(RankRoutes, CandidatesThatBeatEachOtherInACircleStillRankOnce) {
  // 20 beats 14.5 by speed, 14.5 beats 17 by kind, 17 beats 20 by kind.
  std::vector<RouteCand> in{cand("a", "other", 20), cand("b", "lan", 17), cand("c", "p2p", 14.5)};
  // Both neighbouring pairs hold here: a beats c by speed and c beats b by kind. Only b over a,
  // which closes the circle, is given up.
  EXPECT_EQ(order(rankRoutes(in, kNow)), "a c b");
}

TEST(FailRoute, MovesToTheNextWorkingRoute) {
  std::vector<RouteCand> cands{cand("http://192.168.49.1:1", "p2p"), cand("http://10.0.0.2:1", "lan")};
  std::string url = "http://192.168.49.1:1";
  std::string route = "p2p";
  EXPECT_TRUE(failRoute(cands, url, route, "http://192.168.49.1:1", kNow));
  EXPECT_EQ(url, "http://10.0.0.2:1");
  EXPECT_EQ(route, "lan");
  EXPECT_EQ(cands[0].FailedAt, kNow);
  EXPECT_EQ(cands[0].Ok, std::optional<bool>(false));
  EXPECT_EQ(cands[0].URL, "http://192.168.49.1:1") << "the candidates keep their order";
}

// By kind p2p would win once both routes count as failed, so staying on lan shows that failRoute
// does not move to a failed route.
TEST(FailRoute, StaysWhenEveryOtherRouteFailed) {
  std::vector<RouteCand> cands{cand("http://10.0.0.2:1", "lan"), cand("http://192.168.49.1:1", "p2p")};
  cands[1].Ok = false;
  std::string url = "http://10.0.0.2:1";
  std::string route = "lan";
  EXPECT_FALSE(failRoute(cands, url, route, "http://10.0.0.2:1", kNow));
  EXPECT_EQ(url, "http://10.0.0.2:1");
  EXPECT_EQ(route, "lan");
  EXPECT_EQ(cands[0].Ok, std::optional<bool>(false)) << "the failure is still noted";
}

TEST(FailRoute, AnUnknownURLStillRanks) {
  std::vector<RouteCand> cands{cand("http://10.0.0.2:1", "lan"), cand("http://192.168.49.1:1", "p2p")};
  std::string url = "http://10.0.0.2:1";
  std::string route = "lan";
  // No candidate has this URL, so none is marked as failed, yet the ranking still runs and moves
  // from lan to the preferred p2p.
  EXPECT_TRUE(failRoute(cands, url, route, "http://10.9.9.9:1", kNow));
  EXPECT_EQ(url, "http://192.168.49.1:1");
  EXPECT_EQ(cands[0].FailedAt, 0);
  EXPECT_FALSE(failRoute(cands, url, route, "http://10.9.9.9:1", kNow)) << "already on the best";
}

TEST(NowMs, IsTheUnixTimeInMilliseconds) {
  auto now = nowMs();
  // Seconds would give about a thousandth of the lower bound and microseconds far more than the
  // upper one, so a wrong unit fails.
  EXPECT_GT(now, 1'600'000'000'000);
  EXPECT_LT(now, 4'000'000'000'000);
}
