// Merging sightings of other apps into a real host's live list: candidates and route,
// what is refused (own id, another key under a known id, too many apps), dropping silent
// apps, and the list the host window gets.
#include <gtest/gtest.h>

#include "apps/app_seen.hpp"
#include "host/host.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::TempDir;

namespace {

// A fixed time in milliseconds. Tests pass offsets from it, so the silence limit and the stored
// Seen can be compared with exact values instead of a running clock.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Each test gets its own folder and idle host. The helpers build a sighting and pass it in as if
// it had come over one of the two networks in locals.
class AppSeen : public ::testing::Test {
 protected:
  void SetUp() override {
    h = kx::testkit::idleHost(dir.path);
    ASSERT_TRUE(h);
  }

  // The default key is "key-A" for every id, so a second sighting of the same id counts as the
  // same app unless a test names another key. Different ids may share that key.
  static AppInfo info(const std::string& id, const std::string& pub = "key-" + std::string("A")) {
    AppInfo i;
    i.ID = id;
    i.Name = "Phone";
    i.Kind = "android";
    i.Port = 53530;
    i.Pub = pub;
    i.HasCaps = true;
    i.Caps = {"e2e", "route"};
    return i;
  }

  // Takes h->mu for this one call, so tests call it before they take the lock themselves. The
  // result is true when something shown has changed. False can mean refused or merely unchanged,
  // which is why the refusal test also looks at what was stored.
  bool seen(const std::string& url, const std::vector<std::string>& advertised, const AppInfo& i,
            std::int64_t now = kNow) {
    std::lock_guard lock(h->mu);
    return seenAppL(*h, url, advertised, i, locals, now);
  }

  TempDir dir;
  std::shared_ptr<Host> h;
  // The route kind follows from these two /24 networks: 192.168.1.x is reached as "lan" and
  // 192.168.49.x as "p2p". Changing an address here changes the routes expected below.
  std::vector<LocalAddr> locals{{"wlan0", "192.168.1.20", "255.255.255.0", ""},
                                {"p2p-wlan0-0", "192.168.49.20", "255.255.255.0", ""}};
};

}  // namespace

TEST_F(AppSeen, ANewAppWithItsCandidatesAndRoute) {
  // The app answers on the first URL; the other two are only advertised by it.
  EXPECT_TRUE(seen("http://192.168.1.7:53530", {"http://127.0.0.1:53530", "http://192.168.49.7:53530"}, info("app1")));
  std::lock_guard lock(h->mu);
  ASSERT_EQ(h->appOrder, std::vector<std::string>{"app1"});
  const App& a = h->apps.at("app1");
  EXPECT_EQ(a.URL, "http://192.168.1.7:53530") << "only seen candidates rank";
  EXPECT_EQ(a.Route, "lan");
  EXPECT_EQ(a.Via, "");
  EXPECT_EQ(a.State, "connected");
  // info() sets no version, so this value does not come from the test's own input.
  EXPECT_EQ(a.V, "1.2");
  ASSERT_EQ(a.urls.size(), 2u) << "a loopback address of the other device is never a route";
  EXPECT_EQ(a.urls[1].URL, "http://192.168.49.7:53530");
  EXPECT_EQ(a.urls[1].Kind, "p2p");
  // Zero marks a candidate that was advertised but has not answered yet, so it is kept but cannot
  // become the app's URL.
  EXPECT_EQ(a.urls[1].Seen, 0);
}

TEST_F(AppSeen, AnAnswerOnABetterRouteMovesTheApp) {
  seen("http://192.168.1.7:53530", {"http://192.168.49.7:53530"}, info("app1"));
  // The p2p URL was only a candidate until this answer. Now that it has been seen, it ranks above
  // the lan one.
  EXPECT_TRUE(seen("http://192.168.49.7:53530", {}, info("app1"), kNow + 10)) << "the route changed";
  EXPECT_FALSE(seen("http://192.168.1.7:53530", {}, info("app1"), kNow + 20)) << "nothing shown changed";
  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->apps.at("app1").URL, "http://192.168.49.7:53530");
  EXPECT_EQ(h->apps.at("app1").Via, "p2p");
  // The last sighting returned false and left the URL alone, yet it still renews Seen. Otherwise
  // an app that keeps answering on a lesser route would look silent.
  EXPECT_EQ(h->apps.at("app1").Seen, kNow + 20);
}

TEST_F(AppSeen, WhatIsRefused) {
  std::string ownId;
  {
    std::lock_guard lock(h->mu);
    ownId = h->cfg.ID;
    // Binds the id to key-B, as for a device that has joined. The block ends here so that the lock
    // is free again before seen() takes it.
    ASSERT_TRUE(h->access.keys.bind("browser1", "key-B", nullptr));
  }
  EXPECT_FALSE(seen("http://192.168.1.7:1", {}, info(ownId)));
  EXPECT_FALSE(seen("http://192.168.1.7:1", {}, info("bad id")));
  EXPECT_FALSE(seen("http://192.168.1.7:1", {}, info("browser1", "key-A"))) << "a joined device's id, another key";
  EXPECT_FALSE(seen("http://192.168.1.7:1", {}, info("browser1", ""))) << "a joined device's id, no key";
  EXPECT_TRUE(seen("http://192.168.1.7:1", {}, info("app1", "key-A")));
  EXPECT_FALSE(seen("http://10.6.6.6:1", {}, info("app1", "key-X"))) << "a known app's id, another key";
  EXPECT_FALSE(seen("http://10.6.6.6:1", {}, info("app1", ""))) << "a known app's id, no key";
  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->apps.size(), 1u);
  EXPECT_EQ(h->apps.at("app1").URL, "http://192.168.1.7:1");
  EXPECT_EQ(h->apps.at("app1").urls.size(), 1u);
}

TEST_F(AppSeen, ListsAndCandidatesStayBounded) {
  // Offers ten more ids than the list may hold. The map and the order list must both stop at the
  // same size.
  for (std::size_t i = 0; i < kMaxLiveApps + 10; ++i) seen("http://10.0.0.1:1", {}, info("app" + std::to_string(i)));
  std::vector<std::string> many;
  many.reserve(40);
  for (int i = 0; i < 40; ++i) many.push_back("http://10.1.0." + std::to_string(i + 1) + ":1");
  seen("http://10.0.0.1:1", many, info("app0"));
  // A second answering URL arrives after 40 advertised ones have already competed for the places.
  // It must still get in, so two candidates have a Seen above zero.
  seen("http://10.0.0.2:1", many, info("app0"));
  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->apps.size(), kMaxLiveApps);
  EXPECT_EQ(h->appOrder.size(), kMaxLiveApps);
  const App& a = h->apps.at("app0");
  EXPECT_EQ(a.urls.size(), kMaxRouteCands);
  EXPECT_EQ(std::count_if(a.urls.begin(), a.urls.end(), [](const RouteCand& c) { return c.Seen > 0; }), 2)
      << "a URL that answered always gets its place";
}

TEST_F(AppSeen, SilentAppsGoUnlessWatched) {
  seen("http://10.0.0.1:1", {}, info("quiet"), kNow);
  seen("http://10.0.0.2:1", {}, info("watched"), kNow);
  seen("http://10.0.0.3:1", {}, info("talking"), kNow + 5000);
  std::lock_guard lock(h->mu);
  h->apps.at("watched").Watched = true;
  // The limit is exclusive: silent for exactly kAppSilentMs still stays, and one millisecond more
  // goes. "talking" was heard 5000 ms later, so it is well inside at both checks.
  EXPECT_FALSE(dropSilentAppsL(*h, kNow + kAppSilentMs));
  EXPECT_TRUE(dropSilentAppsL(*h, kNow + kAppSilentMs + 1));
  EXPECT_EQ(h->appOrder, (std::vector<std::string>{"watched", "talking"}));
  EXPECT_FALSE(h->apps.contains("quiet"));
}

TEST_F(AppSeen, TheHostWindowsListInOrderWithoutOfflineApps) {
  // The offline app is put between the other two, so the test also shows that skipping it keeps
  // the order of the rest.
  seen("http://192.168.49.9:1", {}, info("second"));
  seen("http://10.0.0.2:1", {}, info("gone"));
  seen("http://192.168.1.9:1", {}, info("third"));
  std::lock_guard lock(h->mu);
  h->apps.at("gone").State = "offline";
  json::Value list = appListL(*h);
  ASSERT_EQ(list.arr().size(), 2u);
  const json::Value& first = list.arr()[0];
  // Comparing the whole text fixes the member names and their order as well as the values, and
  // shows that the candidate list is not sent.
  EXPECT_EQ(json::marshal(first),
            R"({"id":"second","name":"Phone","kind":"android","url":"http://192.168.49.9:1","isApp":true,)"
            R"("pub":"key-A","via":"p2p","route":"p2p","state":"connected","caps":["e2e","route"],"v":"1.2"})");
  EXPECT_EQ(json::stringMember(list.arr()[1], "id"), "third");
}
