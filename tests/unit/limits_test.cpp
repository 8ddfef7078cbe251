// Bounds on what clients can make the host hold, and the work kept off the host mutex:
// the settings writer's newest-snapshot rule, the shared allowance for bodies, the
// connection caps, the JSON tree budget, the list of offers for an absent host window,
// the offers map, the shared-key cache, background notices and the save folder's test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "crypto/identity.hpp"
#include "host/host.hpp"
#include "host/http/admission.hpp"
#include "host/http/held_bytes.hpp"
#include "host/json/json.hpp"
#include "host/signal/background.hpp"
#include "host/signal/offer_bounds.hpp"
#include "host/signal/pending.hpp"
#include "host/util/random_id.hpp"
#include "host/util/snapshot_writer.hpp"
#include "savedir/savedir.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using namespace std::chrono_literals;
using kx::testkit::FakeConn;
using kx::testkit::TempDir;
namespace fs = std::filesystem;

namespace {

// ---- the settings writer ----

// A write that can be held back by the test, recording what it was given.
struct SlowDisk {
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  std::vector<std::string> written;
  std::atomic<int> started{0};

  std::expected<void, std::string> write(std::string_view text) {
    ++started;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
    written.emplace_back(text);
    if (text == "fail") return std::unexpected(std::string("disk full"));
    return {};
  }
  void hold() {
    std::lock_guard lock(mu);
    open = false;
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(SnapshotWriter, WritesOnlyTheNewestOfWhatArrivedDuringAWrite) {
  SlowDisk disk;
  std::vector<std::string> errors;
  SnapshotWriter w([&](std::string_view t) { return disk.write(t); },
                   [&](const std::string& e) { errors.push_back(e); });
  disk.hold();
  w.submit("1");
  while (disk.started.load() == 0) std::this_thread::sleep_for(1ms);
  // While "1" is being written (the disk hangs), three more snapshots arrive.
  for (const char* s : {"2", "3", "4"}) w.submit(s);
  EXPECT_EQ(w.done(), 0u) << "nothing is done while the disk hangs";
  disk.release();
  w.flush();
  EXPECT_EQ(w.done(), 4u);
  std::lock_guard lock(disk.mu);
  EXPECT_EQ(disk.written, (std::vector<std::string>{"1", "4"})) << "2 and 3 were replaced before their turn";
  EXPECT_TRUE(errors.empty());
}

TEST(SnapshotWriter, ReportsFailedWritesAndWritesWhatIsLeftWhenDestroyed) {
  SlowDisk disk;
  std::vector<std::string> errors;
  {
    SnapshotWriter w([&](std::string_view t) { return disk.write(t); },
                     [&](const std::string& e) { errors.push_back(e); });
    w.submit("fail");
    w.flush();
    EXPECT_EQ(errors, (std::vector<std::string>{"disk full"}));
    disk.hold();
    w.submit("a");
    while (disk.started.load() < 2) std::this_thread::sleep_for(1ms);
    w.submit("last");
    disk.release();
  }
  EXPECT_EQ(disk.written, (std::vector<std::string>{"fail", "a", "last"}));
}

TEST(SnapshotWriter, TellsWhenASnapshotIsOnTheDisk) {
  SlowDisk disk;
  std::atomic<int> told{0};
  {
    SnapshotWriter w([&](std::string_view t) { return disk.write(t); }, nullptr);
    w.whenWritten(0, [&] { told += 1; });
    EXPECT_EQ(told.load(), 1) << "nothing to wait for: at once";
    disk.hold();
    const auto first = w.submit("1");
    w.whenWritten(first, [&] { told += 10; });
    while (disk.started.load() == 0) std::this_thread::sleep_for(1ms);
    const auto second = w.submit("2");
    w.whenWritten(second, [&] { told += 100; });
    EXPECT_EQ(told.load(), 1) << "not before the disk has it";
    disk.release();
    w.flush();
    // The callbacks run on the writer's thread just after the write.
    for (int i = 0; i < 5000 && told.load() != 111; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(told.load(), 111);
    w.whenWritten(second + 1, [&] { told += 1000; });  // never submitted
  }
  EXPECT_EQ(told.load(), 1111) << "a writer that is gone leaves nobody waiting";
}

// The host hands its settings to the writer and is never held up by a hung disk.
TEST(SnapshotWriter, AHostSavesWithoutWaitingForTheDisk) {
  TempDir dir;
  HostOpts o;
  o.DataDir = (dir.path / "data").string();
  o.DownloadDir = (dir.path / "save").string();
  std::vector<std::string> logged;
  std::mutex logMu;
  o.Log = [&](const std::string& line) {
    std::lock_guard lock(logMu);
    logged.push_back(line);
  };
  auto made = Host::NewHost(std::move(o));
  ASSERT_TRUE(made) << made.error();
  auto h = *made;
  // A named pipe where the temporary file goes: opening it for writing waits for a reader,
  // as a write to a stalled disk would.
  const fs::path tmp = dir.path / "data" / "tavrin-host.json.tmp";
  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
  const auto before = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(h->mu);
    h->cfg.Name = "Hung";
    h->saveCfg();
    h->cfg.Name = "Newest";
    h->saveCfg();
  }
  {
    std::lock_guard lock(h->mu);  // the mutex is free again at once
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // Let the writer through: read the pipe until the writer closes it.
  std::thread reader([&] {
    std::ifstream in(tmp, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  });
  h->flushSettings();
  reader.join();
  // The write into a pipe fails at fsync: logged. The next save goes through whole.
  {
    std::lock_guard lock(logMu);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().rfind("settings not saved: ", 0), 0u) << logged.back();
  }
  fs::remove(tmp);
  {
    std::lock_guard lock(h->mu);
    h->saveCfg();
  }
  h->flushSettings();
  EXPECT_EQ(loadCfg(h->cfgPath).Name, "Newest");
}

// ---- bodies and connections ----

TEST(HeldBytes, SmallBodiesAreFreeAndTheSharedAllowanceRunsOut) {
  ASSERT_EQ(http::HeldBytes::inUse(), 0u);
  {
    http::HeldBytes small;
    EXPECT_TRUE(small.hold(http::HeldBytes::kFreeBytes));
    EXPECT_EQ(http::HeldBytes::inUse(), 0u);

    std::vector<std::unique_ptr<http::HeldBytes>> big;
    const std::size_t each = http::HeldBytes::kFreeBytes + std::size_t{4} * 1024 * 1024;
    for (;;) {
      auto b = std::make_unique<http::HeldBytes>();
      if (!b->hold(each)) break;
      big.push_back(std::move(b));
    }
    EXPECT_EQ(big.size(), http::HeldBytes::kSharedLimit / (std::size_t{4} * 1024 * 1024));
    EXPECT_TRUE(small.hold(100)) << "a body within its free bytes still fits";
    big.pop_back();
    http::HeldBytes again;
    EXPECT_TRUE(again.hold(each)) << "given back when a body is done";
  }
  EXPECT_EQ(http::HeldBytes::inUse(), 0u);
}

TEST(Admission, CapsConnectionsPerAddressAndInAll) {
  http::Admission a(std::size_t{2} * 3000);  // 3000 connections in all
  ASSERT_EQ(a.maxConnections(), 3000u);
  for (std::size_t i = 0; i < http::Admission::kMaxPerAddress; ++i) ASSERT_TRUE(a.admit("10.0.0.1"));
  EXPECT_FALSE(a.admit("10.0.0.1")) << "one address may not take every place";
  EXPECT_TRUE(a.admit("10.0.0.2"));
  a.leave("10.0.0.1");
  EXPECT_TRUE(a.admit("10.0.0.1"));

  http::Admission few(20);  // a process that may open only 20 files
  EXPECT_EQ(few.maxConnections(), 10u);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(few.admit("10.0.0." + std::to_string(i)));
  EXPECT_FALSE(few.admit("10.0.0.99"));
  few.leave("10.0.0.3");
  EXPECT_TRUE(few.admit("10.0.0.99"));
  EXPECT_EQ(few.open(), 10u);
}

// ---- JSON trees ----

TEST(JsonBudget, TinyValuesCannotBuildAHugeTreeButRealOffersParse) {
  auto repeated = [](std::string_view item, std::size_t n) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      s += item;
    }
    return s + "]";
  };
  struct Case {
    std::string name;
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"a million zeros", repeated("0", 1'000'000), false},
      {"a million empty lists", repeated("[]", 1'000'000), false},
      {"a million empty objects", repeated("{}", 1'000'000), false},
      {"an object of empty members", "{" + repeated(R"("":0)", 600'000).substr(1, 600'000 * 5 - 1) + "}", false},
      {"100,000 files with short names",
       R"({"kind":"offer","files":)" +
           repeated(R"({"name":"IMG_0001.jpg","size":2345678,"rel":"IMG_0001.jpg"})", 100'000) + "}",
       true},
      {"a bundle of 60,000 tiny entries",
       R"({"files":[{"name":"b","size":1,"bundle":)" + repeated(R"({"rel":"a/1.txt","size":12})", 60'000) + "}]}",
       true},
      {"one long string", R"({"text":")" + std::string(3'000'000, 'x') + R"("})", true},
      {"a small message", R"({"type":"to","to":"x","data":{"kind":"text","text":"hi"}})", true},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    EXPECT_EQ(v.has_value(), c.parses) << c.name << ": " << (v ? "parsed" : v.error());
    if (!c.parses && !v) {
      EXPECT_EQ(v.error(), "too big") << c.name;
    }
  }
}

// ---- offers ----

json::Value offerMessage(const std::string& tid, const std::string& padding) {
  json::Value data = json::Value::object();
  data.set("kind", "offer");
  data.set("tid", tid);
  data.set("padding", padding);
  json::Value m = json::Value::object();
  m.set("type", "msg");
  m.set("data", std::move(data));
  return m;
}

TEST(PendingMessages, KeepsTheNewestWithinCountAndBytes) {
  PendingMessages p;
  std::vector<std::string> dropped;
  for (std::size_t i = 0; i < PendingMessages::kMaxMessages + 3; ++i)
    for (auto& d : p.push("t" + std::to_string(i), offerMessage("t" + std::to_string(i), "")))
      dropped.push_back(std::move(d));
  EXPECT_EQ(p.size(), PendingMessages::kMaxMessages);
  EXPECT_EQ(dropped, (std::vector<std::string>{"t0", "t1", "t2"}));
  EXPECT_EQ(json::jsString(p[0].find("data")->find("tid")), "t3");

  // Bytes: three messages of 3 MiB do not fit in 8 MiB; the newest always stays.
  PendingMessages big;
  const std::string mib3(std::size_t{3} * 1024 * 1024, 'x');
  big.push("a", offerMessage("a", mib3));
  big.push("b", offerMessage("b", mib3));
  EXPECT_EQ(big.push("c", offerMessage("c", mib3)), (std::vector<std::string>{"a"}));
  EXPECT_LE(big.bytes(), PendingMessages::kMaxBytes);
  PendingMessages huge;
  huge.push("h", offerMessage("h", std::string(PendingMessages::kMaxBytes, 'x')));
  EXPECT_EQ(huge.size(), 1u);
  auto all = big.takeAll();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_TRUE(big.empty());
  EXPECT_EQ(big.bytes(), 0u);
}

class OfferBounds : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<Host> h;

  void SetUp() override {
    h = kx::testkit::idleHost(dir.path);
    ASSERT_TRUE(h);
  }

  void add(const std::string& tid, const std::string& from, const std::string& state, std::int64_t created,
           std::size_t files = 1) {
    Offer& o = h->offers[tid];
    o.Tid = tid;
    o.From = from;
    o.To = "someone";
    o.State = state;
    o.Created = created;
    o.seq = static_cast<std::uint64_t>(created);  // recorded in this order
    o.Files.assign(files, FileMeta{"f", 1, "f", {}});
  }
};

TEST_F(OfferBounds, EndedOffersGoFirstOldestFirstAndTransfersUnderWayStay) {
  std::lock_guard lock(h->mu);
  for (std::size_t i = 0; i < kKeepEndedOffers + 10; ++i)
    add("ended" + std::to_string(i), "a", i % 2 ? "declined" : "cancelled", 1000 + static_cast<std::int64_t>(i));
  add("accepted", "a", "accepted", 1);
  add("waiting", "a", "pending", 2);
  add("mine", h->cfg.ID, "pending", 3);
  auto dropped = boundOffersL(*h, "waiting");
  EXPECT_EQ(dropped.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(h->offers.contains("ended" + std::to_string(i))) << i;
  EXPECT_TRUE(h->offers.contains("ended10"));
  for (const char* kept : {"accepted", "waiting", "mine"}) EXPECT_TRUE(h->offers.contains(kept)) << kept;

  // Too many files in all: offers waiting for an answer go, oldest first, never the new one.
  add("old-big", "b", "pending", 5, kMaxOfferedFiles / 3);
  add("newer-big", "b", "pending", 6, kMaxOfferedFiles / 3);
  add("accepted-big", "b", "accepted", 4, kMaxOfferedFiles / 3);
  add("just-now", "b", "pending", 7, 10);
  boundOffersL(*h, "just-now");
  EXPECT_TRUE(h->offers.contains("accepted-big"));
  EXPECT_TRUE(h->offers.contains("just-now"));
  EXPECT_TRUE(h->offers.contains("mine"));
  EXPECT_FALSE(h->offers.contains("old-big"));
  EXPECT_FALSE(h->offers.contains("waiting")) << "older than old-big, so it went first";
  EXPECT_TRUE(h->offers.contains("newer-big"));
  std::size_t files = 0;
  for (const auto& [tid, o] : h->offers) files += o.Files.size();
  EXPECT_LE(files, kMaxOfferedFiles);
}

// ---- the identity's shared keys ----

TEST(Identity, KeepsSharedKeysOfTheMostRecentPeersOnly) {
  auto me = crypto::newIdentity("").identity;
  std::vector<std::string> peers;
  for (std::size_t i = 0; i < crypto::Identity::kSharedCacheSize + 50; ++i)
    peers.push_back(crypto::newIdentity("").identity->Pub);
  auto first = me->shared(peers[0]);
  ASSERT_TRUE(first);
  for (const auto& p : peers) ASSERT_TRUE(me->shared(p));
  EXPECT_EQ(me->cachedPeers(), crypto::Identity::kSharedCacheSize);
  auto again = me->shared(peers[0]);  // dropped from the cache meanwhile: derived afresh
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(me->cachedPeers(), crypto::Identity::kSharedCacheSize);
}

// ---- background work ----

TEST(LatestOnly, ABurstCostsOneWaitingJobAndTheNewestRuns) {
  LatestOnly notices;
  // Every thread of the pool is busy, so the notices have to wait.
  std::promise<void> go;
  auto goFuture = go.get_future().share();
  std::atomic<int> busy{0};
  // Each job holds the shared state itself: a job may still be waking up when the test is
  // over and its locals are gone.
  for (int i = 0; i < kBackgroundThreads; ++i)
    inBackground([goFuture, &busy] {
      ++busy;
      goFuture.wait();
    });
  while (busy.load() < kBackgroundThreads) std::this_thread::sleep_for(1ms);
  std::atomic<int> ran{0};
  std::atomic<int> last{-1};
  std::promise<void> done;
  for (int i = 0; i < 1000; ++i)
    notices.post([&, i] {
      ++ran;
      last = i;
      if (i == 999) done.set_value();
    });
  go.set_value();
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ran.load(), 1) << "the 999 older notices were replaced while waiting";
  EXPECT_EQ(last.load(), 999);
}

// ---- the save folder's write test ----

TEST(SaveDirTest, NeverRunsUnderTheMutexOnceAFolderHasBeenTested) {
  TempDir dir;
  HostOpts o;
  o.DataDir = (dir.path / "data").string();
  o.DownloadDir = (dir.path / "default").string();
  auto made = Host::NewHost(std::move(o));
  ASSERT_TRUE(made) << made.error();
  auto h = *made;
  auto window = std::make_shared<FakeConn>();
  Dev d;
  d.ID = h->cfg.ID;
  d.Token = rid(32);
  d.IsHost = true;
  d.socks.push_back(window);
  const std::string chosen = (dir.path / "stick").string();
  testSaveDirChoice(*h, chosen);
  {
    std::lock_guard lock(h->mu);
    h->devices[d.Token] = d;
    ASSERT_EQ(setSaveDir(*h, chosen), "");
  }
  // The stick is pulled; the last test, a minute old, still says it works.
  fs::remove_all(chosen);
  std::ofstream(chosen) << "not a folder";
  {
    std::lock_guard lock(h->sd.mu);
    h->sd.cache[chosen].at = nowMs() - 60'000;
  }
  {
    std::lock_guard lock(h->mu);
    EXPECT_EQ(h->activeDir(), chosen) << "answered from the last test, without testing under the mutex";
  }
  // The test runs in the background and the host window hears of the loss.
  for (int i = 0; i < 500 && window->ofType("error").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(window->ofType("error").size(), 1u);
  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->activeDir(), (dir.path / "default").string());
}

}  // namespace
