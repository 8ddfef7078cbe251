// Remembered apps in a real host's settings: the URL list (current first, at most six,
// no repeats), the port and PIN carried over, the twelve newest records kept, and the ids
// newest first.
#include <gtest/gtest.h>

#include "apps/app_known.hpp"
#include "apps/app_seen.hpp"
#include "host/host.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::TempDir;

namespace {

class AppKnown : public ::testing::Test {
 protected:
  void SetUp() override {
    h = kx::testkit::idleHost(dir.path);
    ASSERT_TRUE(h);
  }

  static App app(const std::string& id, const std::string& url) {
    App a;
    a.ID = id;
    a.Name = "Phone " + id;
    a.Kind = "android";
    a.URL = url;
    return a;
  }

  TempDir dir;
  std::shared_ptr<Host> h;
};

}  // namespace

TEST_F(AppKnown, TheUrlListKeepsTheCurrentFirstAndAtMostSix) {
  std::lock_guard lock(h->mu);
  for (int i = 0; i < 8; ++i) rememberL(*h, app("a1", "http://192.168.1." + std::to_string(i) + ":53530"), 1000 + i);
  rememberL(*h, app("a1", "http://192.168.1.5:53530"), 2000);  // an earlier one again
  auto k = knownOfL(*h, "a1");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->URL, "http://192.168.1.5:53530");
  EXPECT_EQ(k->URLs, (std::vector<std::string>{"http://192.168.1.5:53530", "http://192.168.1.7:53530",
                                               "http://192.168.1.6:53530", "http://192.168.1.4:53530",
                                               "http://192.168.1.3:53530", "http://192.168.1.2:53530"}));
  EXPECT_EQ(k->Port, 53530) << "taken from the URL when the app gave none";
  EXPECT_EQ(k->At, 2000);
  const json::Value* caps = h->cfg.Known.find("a1")->find("caps");
  ASSERT_TRUE(caps && caps->isArray()) << "an empty list, never null";
  EXPECT_EQ(h->cfg.Known.find("a1")->find("pin"), nullptr) << "left out when empty";
}

TEST_F(AppKnown, APinStaysUntilAnotherIsGiven) {
  std::lock_guard lock(h->mu);
  App a = app("a1", "http://10.0.0.7:8080");
  a.Pin = "4821";
  a.Port = 8081;
  rememberL(*h, a, 1000);
  a.Pin.clear();
  rememberL(*h, a, 2000);
  auto k = knownOfL(*h, "a1");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Pin, "4821");
  EXPECT_EQ(k->Port, 8081);
}

TEST_F(AppKnown, TheTwelveNewestStayAndIdsComeNewestFirst) {
  std::lock_guard lock(h->mu);
  for (int i = 0; i < 13; ++i) rememberL(*h, app("app" + std::to_string(i), "http://10.0.0.1:53530"), 1000 + i);
  auto ids = knownIDsL(*h);
  ASSERT_EQ(ids.size(), kKnownApps);
  EXPECT_EQ(ids.front(), "app12");
  EXPECT_EQ(ids.back(), "app1");
  EXPECT_FALSE(knownOfL(*h, "app0")) << "the oldest went";
  // Writing an old one again makes it the newest.
  rememberL(*h, app("app1", "http://10.0.0.2:53530"), 5000);
  EXPECT_EQ(knownIDsL(*h).front(), "app1");
}

TEST_F(AppKnown, ARememberedAppKeepsItsKeyAcrossRuns) {
  std::lock_guard lock(h->mu);
  App a = app("a1", "http://10.0.0.7:53530");
  a.Pub = "key-of-a1";
  rememberL(*h, a, 1000);
  // Not live (as after a restart): a sighting under its id with another key, or none, is
  // someone else's and changes nothing.
  AppInfo other;
  other.ID = "a1";
  other.Name = "Impostor";
  for (const std::string pub : {"another-key", ""}) {
    other.Pub = pub;
    EXPECT_FALSE(seenAppL(*h, "http://10.0.0.9:53530", {}, other, {}, 2000)) << "key '" << pub << "'";
    EXPECT_FALSE(h->apps.contains("a1"));
  }
  EXPECT_EQ(knownOfL(*h, "a1")->URL, "http://10.0.0.7:53530");
  other.Pub = "key-of-a1";
  EXPECT_TRUE(seenAppL(*h, "http://10.0.0.9:53530", {}, other, {}, 3000));
  EXPECT_EQ(knownOfL(*h, "a1")->URL, "http://10.0.0.9:53530");
}
