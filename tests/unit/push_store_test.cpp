// Stored pushes in a real host's settings: a single file and a bundle come back exactly as
// they were stored, damaged records are not resumed, only pushes whose app is connected
// and that are not running are due, and the oldest goes past the limit.
#include <gtest/gtest.h>

#include "apps/push.hpp"
#include "apps/push_store.hpp"
#include "host/host.hpp"
#include "host/json/json.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::TempDir;

namespace {

// Turns pushes into JSON records, keeps them in h->cfg.Pushes and works out which may resume. The
// first two tests convert records without a host; the PushStore tests run the store on an idle
// host. Whether a push is due there depends on its stored record, the state of its app in h->apps
// and the entry in h->pushes under the same tid. Those tests change these maps directly, so they
// hold h->mu throughout.
LocalFile single() {
  LocalFile f;
  f.Path = "/data/photos/a.jpg";
  f.Name = "a.jpg";
  f.Size = 1234567;
  f.Rel = "photos/a.jpg";
  return f;
}

// Path stays empty here, and Bundle and Paths match by position. Size is 2048 although the entries
// add up to 10, so a round trip that worked the size out again would be noticed.
LocalFile bundle() {
  LocalFile f;
  f.Name = "2 files (bundle)";
  f.Size = 2048;
  f.Rel = f.Name;
  f.Bundle = {Entry{"notes/one.txt", 10}, Entry{"notes/two.txt", 0}};
  f.Paths = {"/data/notes/one.txt", "/data/notes/two.txt"};
  return f;
}

void expectSame(const LocalFile& got, const LocalFile& want) {
  EXPECT_EQ(got.Path, want.Path);
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.Size, want.Size);
  EXPECT_EQ(got.Rel, want.Rel);
  EXPECT_EQ(got.Bundle, want.Bundle);
  EXPECT_EQ(got.Paths, want.Paths);
}

TEST(StoredPush, ComesBackAsStoredThroughTheSettingsText) {
  const std::vector<LocalFile> files{single(), bundle()};
  auto text = json::marshal(storedPushToJson("app-1", files, 42));
  // The tid is not part of the record: it is the key the record is stored under, so the reader
  // gets it separately.
  auto back = storedPushFromJson("tid-1", json::parse(text).value());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tid, "tid-1");
  EXPECT_EQ(back->appId, "app-1");
  ASSERT_EQ(back->files.size(), 2u);
  expectSame(back->files[0], files[0]);
  expectSame(back->files[1], files[1]);
}

TEST(StoredPush, DamagedRecordsAreNotResumed) {
  // Builds a new record on each call, so the damage of one case does not carry over into the next.
  // File 0 is the single file and file 1 the bundle.
  const auto good = [] { return storedPushToJson("app-1", {single(), bundle()}, 1); };
  struct Case {
    const char* what;
    std::function<void(json::Value&)> damage;
  };
  const std::vector<Case> cases{
      {"no app", [](json::Value& v) { v.set("to", ""); }},
      {"no files", [](json::Value& v) { v.set("files", json::Value::array()); }},
      {"files not a list", [](json::Value& v) { v.set("files", "a.jpg"); }},
      {"a file without a path", [](json::Value& v) { v.find("files")->arr()[0].set("path", ""); }},
      {"a negative size", [](json::Value& v) { v.find("files")->arr()[0].set("size", static_cast<long long>(-1)); }},
      {"a size that is not a number", [](json::Value& v) { v.find("files")->arr()[0].set("size", "12"); }},
      {"a bundle path missing",
       [](json::Value& v) { v.find("files")->arr()[1].set("paths", json::stringArray({"/data/notes/one.txt"})); }},
      {"a bundle entry not an object",
       [](json::Value& v) { v.find("files")->arr()[1].find("bundle")->arr()[0] = json::Value("x"); }},
  };
  // The undamaged record has to be accepted first, or the refusals below would prove nothing.
  ASSERT_TRUE(storedPushFromJson("tid-1", good()));
  for (const auto& c : cases) {
    json::Value v = good();
    c.damage(v);
    // One damaged file refuses the whole push, even when the other file in it is intact.
    EXPECT_FALSE(storedPushFromJson("tid-1", v)) << c.what;
  }
}

class PushStore : public ::testing::Test {
 protected:
  void SetUp() override {
    h = kx::testkit::idleHost(dir.path);
    ASSERT_TRUE(h);
  }

  void addApp(const std::string& id, const std::string& state) {
    App a;
    a.ID = id;
    a.URL = "http://127.0.0.1:1";
    a.State = state;
    h->apps[id] = a;
  }

  std::vector<std::string> dueTids() {
    std::vector<std::string> tids;
    for (const auto& p : resumablePushesL(*h)) tids.push_back(p.tid);
    return tids;
  }

  // Declared before h, so it is destroyed after the host that was set up on its path.
  TempDir dir;
  std::shared_ptr<Host> h;
};

TEST_F(PushStore, OnlyIdlePushesToConnectedAppsAreDue) {
  std::lock_guard lock(h->mu);
  addApp("back", "connected");
  addApp("away", "reconnecting");
  storePushL(*h, "to-back", "back", {single()});
  storePushL(*h, "to-away", "away", {single()});
  storePushL(*h, "to-unknown", "nobody", {single()});
  storePushL(*h, "running", "back", {single()});
  // A newly made PushState counts as running, which is why the pausing one below has to clear the
  // flag.
  h->pushes["running"] = std::make_shared<PushState>();
  // Its app went away a moment ago: it waits out its pause even if the app looks back.
  storePushL(*h, "pausing", "back", {single()});
  auto pausing = std::make_shared<PushState>();
  pausing->running = false;
  // A minute ahead is far enough that a slow run does not reach it. Moving the time to 1 ms ago
  // further down ends the pause without any waiting.
  pausing->resumeAfter = nowMs() + 60000;
  h->pushes["pausing"] = pausing;
  EXPECT_EQ(dueTids(), std::vector<std::string>{"to-back"});
  pausing->resumeAfter = nowMs() - 1;
  EXPECT_EQ(dueTids(), (std::vector<std::string>{"to-back", "pausing"}));
  EXPECT_TRUE(forgetPushL(*h, "pausing"));

  EXPECT_TRUE(forgetPushL(*h, "to-back"));
  // The result tells whether a record was there to remove, so forgetting the same tid twice gives
  // false.
  EXPECT_FALSE(forgetPushL(*h, "to-back"));
  EXPECT_TRUE(dueTids().empty());

  // A host-wide cancel drops the idle ones and leaves the running one to its own end.
  EXPECT_EQ(cancelStoredPushesL(*h), (std::vector<std::string>{"to-away", "to-unknown"}));
  ASSERT_TRUE(h->cfg.Pushes.isObject());
  ASSERT_EQ(h->cfg.Pushes.obj().size(), 1u);
  EXPECT_EQ(h->cfg.Pushes.obj()[0].first, "running");
}

TEST_F(PushStore, PastTheLimitTheOldestGoes) {
  std::lock_guard lock(h->mu);
  // The <= stores one push more than the limit, so exactly one, tid-0, has to go.
  for (std::size_t i = 0; i <= kMaxStoredPushes; ++i) storePushL(*h, "tid-" + std::to_string(i), "app", {single()});
  EXPECT_EQ(h->cfg.Pushes.obj().size(), kMaxStoredPushes);
  EXPECT_FALSE(h->cfg.Pushes.find("tid-0"));
  EXPECT_TRUE(h->cfg.Pushes.find("tid-" + std::to_string(kMaxStoredPushes)));
}

}  // namespace
