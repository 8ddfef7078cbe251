/*
 * Checks how transfer activity is measured and how all transfers are cancelled at once. Most tests
 * work on a bare ActivityRecord: noteActivityAt adds bytes at a given time, trackTotalsOf takes
 * done and total from host window messages, and activityAt turns both into rate, percent and
 * active count. The time is passed in, so limits are tested to the millisecond without sleeping.
 * The last two tests build a real Host in a temporary folder; they hold its mutex while they touch
 * its fields or call sendHost, and release it before calling noteActivity, Activity or CancelAll.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <unistd.h>

#include "host/activity.hpp"
#include "host/cfg.hpp"
#include "host/host.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::TempDir;

namespace {

// A WebSocket connection that keeps what the host queued on it.
struct RecordingConn : Conn {
  // Copies of the messages in the order they were queued, so a test can compare the whole
  // conversation, not just its last message.
  std::vector<std::string> sent;
  bool enqueue(std::shared_ptr<const std::string> message) override {
    sent.push_back(*message);
    return true;
  }
  void close() override {}
};

// Returns null when the host cannot be made, after recording the error text, so callers assert on
// the result before using it. A fatal assertion cannot stand here, because GoogleTest allows those
// only in functions that return void.
std::shared_ptr<Host> makeHost(const TempDir& dir) {
  HostOpts o;
  o.DataDir = (dir.path / "data").string();
  o.DownloadDir = (dir.path / "save").string();
  auto made = Host::NewHost(std::move(o));
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
  return made ? *made : nullptr;
}

json::Value msg(const char* text) { return *json::parse(text); }

using Progress = std::pair<std::int64_t, std::int64_t>;  // done, total

constexpr std::int64_t T0 = 1'700'000'000'000;

}  // namespace

TEST(Activity, RateSpansTheSamplesOfTheLastThreeSeconds) {
  ActivityRecord act;
  noteActivityAt(act, "a", 1000, T0);
  EXPECT_EQ(activityAt(act, T0).rate, 0) << "one sample has no span";
  noteActivityAt(act, "a", 1000, T0 + 500);
  noteActivityAt(act, "a", 2000, T0 + 1000);
  // The first sample only opens the span, so its own 1000 bytes do not count: 1000 + 2000 bytes
  // over the 1000 ms from T0 to T0 + 1000.
  EXPECT_EQ(activityAt(act, T0 + 1000).rate, 3000);  // 3000 bytes over 1 s
  // The span ends at the newest sample and not at the time of asking, so the rate holds steady
  // until that sample is 4 s old and then drops straight to 0.
  EXPECT_EQ(activityAt(act, T0 + 1000 + 3999).rate, 3000);
  EXPECT_EQ(activityAt(act, T0 + 1000 + 4000).rate, 0) << "the newest sample is 4 s old";

  // A new sample drops the ones more than 3 s older, but always keeps two.
  noteActivityAt(act, "a", 4000, T0 + 4001);
  // The cutoff is T0 + 1001, so the sample at T0 + 1000 is 1 ms too old. It stays because a rate
  // needs two samples, which makes the span 3001 ms and the rate 4000 * 1000 / 3001 = 1332 in
  // whole numbers.
  ASSERT_EQ(act.samples.size(), 2u);
  EXPECT_EQ(act.samples.front().first, T0 + 1000);
  EXPECT_EQ(activityAt(act, T0 + 4001).rate, 4000 * 1000 / 3001);
  // The byte count covers everything noted (1000 + 1000 + 2000 + 4000), including samples that
  // have been dropped.
  EXPECT_EQ(activityAt(act, T0 + 4001).bytes, 8000);

  // A span of 0 ms must give a rate of 0 and not a division by zero.
  ActivityRecord same;
  noteActivityAt(same, "a", 10, T0);
  noteActivityAt(same, "a", 10, T0);
  EXPECT_EQ(activityAt(same, T0).rate, 0) << "two samples in the same millisecond have no span";
}

// Each pair of ids sits on either side of a limit: 3999 ms idle is active and 4000 is not, 60000
// ms is remembered and 60001 is not. "stale" is noted last, so it is the reading at T0 that drops
// it: activityAt changes the record it reads.
TEST(Activity, ActiveTransfersAndForgetting) {
  ActivityRecord act;
  noteActivityAt(act, "recent", 1, T0 - 3999);
  noteActivityAt(act, "idle", 1, T0 - 4000);
  noteActivityAt(act, "minute", 1, T0 - 60000);
  noteActivityAt(act, "stale", 1, T0 - 60001);
  auto r = activityAt(act, T0);
  EXPECT_EQ(r.active, 1);
  EXPECT_EQ(act.tids.count("minute"), 1u);
  EXPECT_EQ(act.tids.count("stale"), 0u) << "idle for more than a minute is forgotten";
  EXPECT_EQ(act.tids.size(), 3u);
}

TEST(Activity, PercentCapsEachTransferAtItsTotal) {
  ActivityRecord act;
  noteActivityAt(act, "a", 1, T0);
  EXPECT_EQ(activityAt(act, T0).percent, -1) << "no totals";
  act.totals["a"] = {50, 100};
  act.totals["b"] = {300, 200};                // more reported than offered counts as complete
  // Each transfer is capped before the sums are made: 50 + 200 of 100 + 200 is 83 percent.
  // Uncapped, b would lift it to 350 of 300. b counts although no bytes were noted for it.
  EXPECT_EQ(activityAt(act, T0).percent, 83);  // 250 of 300
  act.totals["a"] = {100, 100};
  EXPECT_EQ(activityAt(act, T0).percent, 100);
  // Two totals of INT64_MAX do not fit in a signed 64-bit sum, yet one complete transfer beside an
  // equally large one not begun must still read as half.
  act.totals = {{"huge", {INT64_MAX, INT64_MAX}}, {"more", {0, INT64_MAX}}};
  EXPECT_EQ(activityAt(act, T0).percent, 50) << "sums do not overflow";
}

TEST(Activity, NoTransferForFourSecondsReportsIdleAndForgetsTotals) {
  ActivityRecord act;
  noteActivityAt(act, "t1", 4096, T0 - 1000);
  noteActivityAt(act, "t1", 4096, T0);
  trackTotalsOf(act, msg(R"({"type":"recv","tid":"t1","got":8192,"total":65536})"));
  auto busy = activityAt(act, T0 + 10);
  EXPECT_EQ(busy.active, 1);
  // 8192 of 65536 is 12.5 percent, rounded down.
  EXPECT_EQ(busy.percent, 12);
  EXPECT_GT(busy.rate, 0);

  // At exactly 4 s the last transfer stops being active. The totals are cleared with it, so an old
  // transfer cannot weigh on the percentage of the next one, while the byte count stays.
  auto idle = activityAt(act, T0 + 4000);
  EXPECT_EQ(idle.active, 0);
  EXPECT_EQ(idle.percent, -1);
  EXPECT_EQ(idle.rate, 0);
  EXPECT_EQ(idle.bytes, 8192);
  EXPECT_TRUE(act.totals.empty());
}

TEST(Activity, TrackTotalsFromHostWindowMessages) {
  struct Case {
    const char* message;
    bool present;  // whether tid "t" has a totals entry afterwards
    std::int64_t done, total;
  };
  // A recv message counts in "got" and ends with "done"; a push counts in "sent" and ends through
  // its "state", where both "done" and "failed" remove it. A fractional total is cut to a whole
  // number, and a missing "got" counts as 0.
  for (auto c : std::initializer_list<Case>{
           {R"({"type":"recv","tid":"t","got":10,"total":100})", true, 10, 100},
           {R"({"type":"recv","tid":"t","got":10,"total":100.9})", true, 10, 100},
           {R"({"type":"recv","tid":"t","total":100})", true, 0, 100},
           {R"({"type":"recv","tid":"t","got":100,"total":100,"done":true})", false, 0, 0},
           {R"({"type":"push","tid":"t","sent":5,"total":50,"state":"sending"})", true, 5, 50},
           {R"({"type":"push","tid":"t","sent":5,"total":50,"state":"waiting"})", true, 5, 50},
           {R"({"type":"push","tid":"t","sent":50,"total":50,"state":"done"})", false, 0, 0},
           {R"({"type":"push","tid":"t","total":50,"state":"failed"})", false, 0, 0},
       }) {
    ActivityRecord act;
    // Listed as active beforehand, so the finishing messages have an entry to remove.
    act.tids["t"] = T0;
    trackTotalsOf(act, msg(c.message));
    ASSERT_EQ(act.totals.count("t"), c.present ? 1u : 0u) << c.message;
    if (c.present) {
      EXPECT_EQ(act.totals["t"], Progress(c.done, c.total)) << c.message;
      EXPECT_EQ(act.tids.count("t"), 1u) << c.message;
    } else {
      EXPECT_EQ(act.tids.count("t"), 0u) << "a finished transfer leaves the active list: " << c.message;
    }
  }
}

TEST(Activity, TrackTotalsIgnoresMessagesWithoutTransferOrTotal) {
  for (const char* text :
       {R"({"type":"recv","got":1,"total":10})", R"({"type":"recv","tid":"","got":1,"total":10})",
        R"({"type":"recv","tid":7,"got":1,"total":10})", R"({"type":"recv","tid":"t","got":1})",
        R"({"type":"recv","tid":"t","got":1,"total":0})", R"({"type":"recv","tid":"t","got":1,"total":0.5})",
        R"({"type":"recv","tid":"t","got":1,"total":-10})", R"({"type":"recv","tid":"t","got":1,"total":"10"})",
        R"({"type":"progress","tid":"t","total":10})"}) {
    ActivityRecord act;
    // The seeded pair 1, 2 matches none of the messages, so an overwrite or a removal would show.
    // A total of 0.5 is cut to 0 and is ignored like 0 itself.
    act.totals["t"] = {1, 2};
    act.tids["t"] = T0;
    trackTotalsOf(act, msg(text));
    EXPECT_EQ(act.totals["t"], Progress(1, 2)) << text;
    EXPECT_EQ(act.tids.count("t"), 1u) << text;
  }
}

TEST(Activity, HostCountsBytesAndFeedsHostWindowMessagesToTheTotals) {
  TempDir dir;
  auto h = makeHost(dir);
  ASSERT_TRUE(h);
  h->noteActivity("t1", 1000);
  h->noteActivity("t2", 24);
  EXPECT_EQ(h->Activity().bytes, 1024);
  {
    std::lock_guard lock(h->mu);
    h->sendHost(msg(R"({"type":"recv","tid":"t1","got":10,"total":100})"));
    EXPECT_EQ(h->act.totals["t1"], Progress(10, 100));
  }
}

TEST(Activity, CancelAllCancelsPendingAndAcceptedOffersAndTellsBothSides) {
  TempDir dir;
  auto h = makeHost(dir);
  ASSERT_TRUE(h);
  auto phone = std::make_shared<RecordingConn>();
  auto window = std::make_shared<RecordingConn>();
  std::string hostId;
  {
    std::lock_guard lock(h->mu);
    hostId = h->cfg.ID;
    // Registers a device under its token with one recording connection, which stands in for an
    // open socket.
    auto device = [&](const char* token, const std::string& id, bool isHost, std::shared_ptr<Conn> conn) {
      Dev& d = h->devices[token];
      d.ID = id;
      d.Token = token;
      d.IsHost = isHost;
      d.socks = {std::move(conn)};
    };
    device("tok-phone", "phone", false, phone);
    device("tok-window", hostId, true, window);
    auto offer = [&](const char* tid, const std::string& from, const std::string& to, const char* state) {
      Offer& o = h->offers[tid];
      o.Tid = tid;
      o.From = from;
      o.To = to;
      o.State = state;
    };
    // One offer for each state, in both directions. The two still open are to be cancelled; the
    // declined and the already cancelled one must be neither counted nor announced.
    offer("t1", "phone", hostId, "pending");
    offer("t2", hostId, "phone", "accepted");
    offer("t3", "phone", hostId, "declined");
    offer("t4", "phone", hostId, "cancelled");
    h->cfg.Offers = msg(R"({"t1":{"tid":"t1"},"t2":{"tid":"t2"},"t3":{"tid":"t3"}})");
    h->act.tids["t1"] = T0;
    h->act.totals["t1"] = {1, 2};
  }

  EXPECT_EQ(h->CancelAll(), 2);

  auto cancel = [](const std::string& from, const char* tid) {
    return R"({"type":"msg","from":")" + from + R"(","data":{"kind":"cancel","tid":")" + tid + R"("}})";
  };
  // "from" names the other side of the transfer as the receiver of the message sees it, whoever
  // made the offer: the phone reads the host's id for both transfers, and the window reads the
  // phone's.
  EXPECT_EQ(phone->sent, (std::vector<std::string>{cancel(hostId, "t1"), cancel(hostId, "t2")}));
  EXPECT_EQ(window->sent, (std::vector<std::string>{cancel("phone", "t1"), cancel("phone", "t2")}));

  std::lock_guard lock(h->mu);
  EXPECT_EQ(h->offers["t1"].State, "cancelled");
  EXPECT_EQ(h->offers["t2"].State, "cancelled");
  EXPECT_EQ(h->offers["t3"].State, "declined");
  EXPECT_TRUE(h->act.tids.empty());
  EXPECT_TRUE(h->act.totals.empty());
  // The cancelled offers leave the stored settings too, while the declined t3 keeps its entry.
  EXPECT_EQ(json::marshal(h->cfg.Offers), R"({"t3":{"tid":"t3"}})");
  h->flushSettings();  // saves are written in the background
  EXPECT_EQ(json::marshal(loadCfg(h->cfgPath).Offers), R"({"t3":{"tid":"t3"}})") << "saved at once";
}
