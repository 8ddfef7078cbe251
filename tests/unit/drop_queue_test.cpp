// The Drop Queue beyond its table of cases (queue_cases_test.cpp): the whole backoff
// schedule and the try limit on an injected clock, the live limit, pruning a long list,
// queue files that are damaged or hostile, and the round trip of what the host never uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/json/json.hpp"
#include "queue/drop_queue.hpp"

using namespace kx;

namespace {

// A fixed start in milliseconds, so that expected times can be worked out exactly.
constexpr std::int64_t kT0 = 1'700'000'000'000;

QSrc src(std::string ref, std::int64_t size, std::string name = "") {
  QSrc s;
  s.Ref = std::move(ref);
  s.Name = std::move(name);
  s.Size = size;
  return s;
}

// A queue on a clock that the test moves.
struct Fixture {
  // Must stay above q: members are set up in the order they are declared, and the queue is handed
  // a function that reads this clock while it is being built.
  std::int64_t clock = kT0;
  DropQueue q;
  explicit Fixture(DropQueueOptions o = {}) : q(withClock(std::move(o))) {}
  DropQueueOptions withClock(DropQueueOptions o) {
    // The function holds the address of this fixture. A copied or moved fixture would go on
    // reading the clock of the first one.
    o.now = [this] { return clock; };
    return o;
  }
  // Queues one source of size 1 whose ref is also its name. A refusal fails the test and gives an
  // empty id.
  std::string add(const std::string& to, const std::string& ref, bool browser = false) {
    auto r = q.Add(to, "", "", browser, {src(ref, 1, ref)});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->item.Qid : "";
  }
};

// Due asks this about a device id; here the answer is yes, so a missing item is held back by its
// own state or time.
const auto kOnline = [](const std::string&) { return true; };

std::string stateOf(const DropQueue& q, const std::string& qid) {
  auto item = q.Get(qid);
  return item ? item->State : "none";
}

}  // namespace

TEST(DropQueue, FailuresBackOffByTheTableUntilTheTriesRunOut) {
  Fixture f;
  std::string qid = f.add("d1", "/a");
  // The seven pauses lie between eight tries. The last attempt leaves the loop before the table is
  // read, so it needs at least kQueueMaxTries - 1 entries and must grow if that limit does.
  const std::int64_t pauses[] = {5'000, 15'000, 45'000, 120'000, 300'000, 600'000, 600'000};
  for (int attempt = 1; attempt <= kQueueMaxTries; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    auto due = f.q.Due(kOnline);
    ASSERT_EQ(due.size(), 1u);
    ASSERT_TRUE(f.q.Start(qid, "t" + std::to_string(attempt)));
    f.clock += 777;  // the pause counts from the failure, not from the start
    auto item = f.q.Result(qid, "failed", "refused");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Tries, attempt);
    if (attempt == kQueueMaxTries) {
      EXPECT_EQ(item->State, "failed");
      EXPECT_EQ(item->NextAt, 0);
      break;
    }
    EXPECT_EQ(item->State, "waiting");
    // For the first attempt the failure comes at kT0 + 777, so the next one is due at kT0 + 5777.
    EXPECT_EQ(item->NextAt, f.clock + pauses[attempt - 1]);
    // Tests both sides of the limit: one millisecond early nothing is due, and at NextAt itself
    // the next round finds the item.
    f.clock = item->NextAt - 1;
    EXPECT_TRUE(f.q.Due(kOnline).empty());
    f.clock = item->NextAt;
  }
  // An hour is longer than the longest pause of ten minutes, so an empty answer here comes from
  // the state and not from the time.
  f.clock += 3'600'000;
  EXPECT_TRUE(f.q.Due(kOnline).empty()) << "a failed item is never started again by itself";
  EXPECT_EQ(f.q.Pending(""), 0);

  ASSERT_TRUE(f.q.Retry(qid));
  EXPECT_EQ(f.q.Due(kOnline).size(), 1u);
}

// The argument is the number of failed tries, counted from 1. So 4 gives the fourth pause, and
// anything above 6 gets the last one instead of reading beyond the table.
TEST(DropQueue, BackoffCountsBelowOneAsOneAndStopsGrowingAtSix) {
  EXPECT_EQ(qBackoff(-3), 5'000);
  EXPECT_EQ(qBackoff(0), 5'000);
  EXPECT_EQ(qBackoff(1), 5'000);
  EXPECT_EQ(qBackoff(4), 120'000);
  EXPECT_EQ(qBackoff(6), 600'000);
  EXPECT_EQ(qBackoff(1'000'000), 600'000);
}

TEST(DropQueue, MaxTriesIsAnOption) {
  DropQueueOptions three;
  three.maxTries = 3;
  Fixture f(three);
  std::string qid = f.add("d1", "/a");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // One hour outlasts any pause, so the tries alone decide the state: waiting after the first
    // and second failure, failed after the third.
    f.clock += 3'600'000;
    ASSERT_TRUE(f.q.Start(qid, "t"));
    EXPECT_EQ(f.q.Result(qid, "failed", "")->State, attempt < 3 ? "waiting" : "failed");
  }
}

TEST(DropQueue, TheTwoHundredAndFirstLiveItemIsRefused) {
  Fixture f;
  std::vector<std::string> qids;
  qids.reserve(kQueueMaxLive);
  // The refs all differ, so none of these counts as a repeat. Item 0 goes to d0 with /f0, which
  // the repeated drop further down relies on.
  for (int i = 0; i < kQueueMaxLive; ++i) qids.push_back(f.add("d" + std::to_string(i % 7), "/f" + std::to_string(i)));
  // Failed and declined items are live too.
  f.q.Result(qids[0], "fatal", "gone");
  // This item goes through Start before it is declined, while the one above gets its "fatal"
  // result without having been started.
  f.q.Start(qids[1], "t1");
  f.q.Result(qids[1], "declined", "no");

  auto refused = f.q.Add("d1", "", "", false, {src("/one-more", 1, "one-more")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The Drop Queue is full (200 waiting). Let some deliver or cancel a few first.");
  EXPECT_EQ(f.q.Snapshot().size(), 200u) << "nothing is pushed out to make room";

  // The same drop again is still found: it takes no room.
  auto again = f.q.Add("d0", "", "", false, {src("/f0", 1, "/f0")});
  ASSERT_TRUE(again);
  // The repeat is found although the queue is full and that item has failed, so the search for a
  // repeat has to come before the limit is applied.
  EXPECT_TRUE(again->dup);

  // Delivered and expired items do not count.
  f.q.Start(qids[2], "t2");
  // The delivery leaves 199 live items. The next add takes the free place and brings the count
  // back to 200, so the one after it is refused.
  f.q.Result(qids[2], "done", "");
  EXPECT_TRUE(f.q.Add("d1", "", "", false, {src("/one-more", 1, "x")}));
  EXPECT_FALSE(f.q.Add("d1", "", "", false, {src("/two-more", 1, "x")}));
  // Eight days go beyond the default waiting time of seven.
  f.clock += 8 * kQueueDayMs;
  // These are the 199 live items left from the first batch and the one added later; the delivered
  // item is not among them.
  EXPECT_EQ(f.q.Expire().size(), 200u);
  EXPECT_TRUE(f.q.Add("d1", "", "", false, {src("/two-more", 1, "x")}));
}

// With 150 delivered and 60 waiting items the list would reach 210, so ten have to go. The clock
// does not move here, which means that age can only be told by place in the list.
TEST(DropQueue, ALongListGivesUpItsOldestFinishedItemsFirst) {
  Fixture f;
  std::vector<std::string> delivered;
  for (int i = 0; i < 150; ++i) {
    delivered.push_back(f.add("d" + std::to_string(i), "/done" + std::to_string(i)));
    f.q.Start(delivered.back(), "t");
    f.q.Result(delivered.back(), "done", "");
  }
  std::vector<std::string> waiting;
  waiting.reserve(60);
  for (int i = 0; i < 60; ++i) waiting.push_back(f.add("w", "/wait" + std::to_string(i)));
  auto items = f.q.Snapshot();
  ASSERT_EQ(items.size(), 200u);
  EXPECT_EQ(items.front().Qid, delivered[10]) << "the ten oldest delivered items went";
  EXPECT_EQ(items.back().Qid, waiting.back());
  // Pruning takes finished items alone: all sixty waiting ones are still there.
  EXPECT_EQ(f.q.Pending("w"), 60);
}

TEST(DropQueue, AnItemSendingWhenSavedComesBackInterruptedAndReady) {
  Fixture f;
  std::string qid = f.add("app", "/big.iso");
  std::string other = f.add("app", "/small.txt");
  f.q.Start(qid, "tid1");
  f.q.Progress(qid, 1);
  std::string bytes = f.q.Marshal();

  // A second queue plays the part of the host after a restart, one minute later.
  Fixture g;
  g.clock = f.clock + 60'000;
  ASSERT_TRUE(g.q.Load(bytes));
  auto item = g.q.Get(qid);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->State, "waiting");
  EXPECT_EQ(item->Err, "interrupted, will resume");
  EXPECT_EQ(item->Tid, "tid1") << "kept, for an app to be asked what it holds of the attempt";
  EXPECT_EQ(item->NextAt, 0);
  // No result was ever given for the attempt, yet it counts as a try, so a transfer that is
  // interrupted again and again still uses up its tries.
  EXPECT_EQ(item->Tries, 1);
  // The item keeps the tid as a note, but the lookup no longer finds it because nothing is being
  // sent under it.
  EXPECT_FALSE(g.q.ByTid("tid1"));
  auto due = g.q.Due(kOnline);
  // Both items wait for the same device, and just one of them is offered at a time.
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Qid, qid) << "the interrupted item goes first again";
  EXPECT_EQ(stateOf(g.q, other), "waiting");
}

TEST(DropQueue, TheFileRoundTripsWhatThisHostNeverUses) {
  // The text has to follow the exact field order and number format of Marshal, because it is
  // compared byte for byte. Its values agree with each other: 12 + 900 is the total of 912, one
  // file and a folder of 30 make 31, and exp lies 216000000 ms after added, which is 2.5 days.
  const std::string file =
      R"({"v":1,"ttlDays":2.5,"items":[{"qid":"0123456789ab","to":"app1","toName":"Desk","toKind":"pc",)"
      R"("browser":false,"srcs":[{"ref":"C:\\Users\\a\\x.txt","name":"x.txt","size":12,"rel":"docs/x.txt"},)"
      R"({"ref":"/srv/photos","name":"photos","size":900,"dir":true,"files":30}],"sig":"app1\n/srv/photos\t900\n)"
      R"(C:\\Users\\a\\x.txt\t12","total":912,"files":31,"added":1000,"exp":216001000,"state":"failed","tries":8,)"
      R"("nextAt":0,"err":"PIN needed","tid":"","sent":0,"at":5000,"doneAt":0,"copied":912}]})";
  Fixture f;
  ASSERT_TRUE(f.q.Load(file));
  // The fixture's clock stands far beyond the item's exp, and still the state comes back as saved:
  // loading does not expire anything.
  EXPECT_EQ(f.q.Marshal(), file);
  EXPECT_EQ(f.q.ttlDays(), 2.5);
  auto item = f.q.Get("0123456789ab");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Srcs[0].Rel, "docs/x.txt");
  EXPECT_EQ(item->Copied, 912);
  // The same drop is recognised after a load, as before it.
  auto again =
      f.q.Add("app1", "", "", false, {src("/srv/photos", 900, "photos"), src("C:\\Users\\a\\x.txt", 12, "x.txt")});
  ASSERT_TRUE(again);
  // The sources are given in the opposite order to the file. The drop still matches, as sig lists
  // them sorted by ref, with "/srv/photos" before the path that begins with C.
  EXPECT_TRUE(again->dup);
}

TEST(DropQueue, ADamagedFileIsRefusedAndChangesNothing) {
  Fixture f;
  f.add("d1", "/a");
  f.add("d2", "/b");
  const std::string before = f.q.Marshal();

  Fixture other;
  other.add("x", "/x");
  const std::string saved = other.q.Marshal();
  // Every cut of a saved file, as a crash in the middle of a write without the rename
  // would leave it.
  for (std::size_t n = 0; n < saved.size(); ++n) {
    // The loop stops one byte short of the full text, which would load. The first round tries an
    // empty file.
    auto r = f.q.Load(saved.substr(0, n));
    ASSERT_FALSE(r) << "cut at " << n;
  }
  // Besides broken bytes, the list has valid JSON of the wrong shape: items as an object, items
  // left out, and the right object wrapped in an array. The last entry nests 100'000 brackets and
  // must end in an error, not in an exhausted stack.
  for (const std::string& bad :
       {std::string("\0\0\0\0", 4), std::string("\xff\xfe{"), std::string("null"), std::string("7"),
        std::string("{\"items\":{}}"), std::string("{\"v\":1}"), std::string("[{\"items\":[]}]"),
        std::string(100'000, '[') + std::string(100'000, ']')}) {
    auto r = f.q.Load(bad);
    // Writing the start of the input as JSON escapes its control bytes, which keeps the failure
    // message readable.
    EXPECT_FALSE(r) << json::marshal(json::Value(bad.substr(0, 40)));
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  EXPECT_EQ(f.q.Marshal(), before);
  EXPECT_EQ(f.q.ttlDays(), 7);
}

// A queue file is refused whole when it goes past a bound, so that a file that is not one of
// this queue's own costs neither memory nor time, and is kept aside entire by the host.
TEST(DropQueue, AHostileFileIsBounded) {
  auto itemWith = [](const std::string& srcs, const std::string& extra = "") {
    return R"({"qid":"0123456789ab","to":"d1","browser":false,"state":"waiting","srcs":[)" + srcs + "]" + extra + "}";
  };
  auto fileOf = [](const std::string& items) { return R"({"v":1,"items":[)" + items + "]}"; };
  // Inside this test the name hides the src() function, so sources are written here as JSON text.
  const std::string src = R"({"ref":"/a","name":"a","size":1})";

  Fixture f;
  f.add("keep", "/keep");
  const std::string before = f.q.Marshal();

  std::string many;
  // Running up to and including the limit makes exactly one item too many; the sources below are
  // counted the same way.
  for (std::size_t i = 0; i <= kQueueFileMaxItems; ++i) many += (i ? "," : "") + itemWith(src);
  EXPECT_EQ(f.q.Load(fileOf(many)).error(), "too many items");

  std::string sources;
  for (std::size_t i = 0; i <= kQueueMaxSources; ++i) sources += (i ? "," : "") + src;
  EXPECT_FALSE(f.q.Load(fileOf(itemWith(sources))));

  const std::string longPath(kQueueMaxPathBytes + 1, 'p');
  EXPECT_FALSE(f.q.Load(fileOf(itemWith(R"({"ref":")" + longPath + R"(","size":1})"))));
  EXPECT_FALSE(f.q.Load(fileOf(itemWith(R"({"ref":"/a","name":")" + longPath + R"("})"))));
  const std::string longText(kQueueMaxTextBytes + 1, 't');
  EXPECT_FALSE(f.q.Load(fileOf(itemWith(src, R"(,"err":")" + longText + "\""))));
  EXPECT_FALSE(f.q.Load(fileOf(itemWith(src, R"(,"toName":")" + longText + "\""))));

  std::string huge(kQueueFileMaxBytes + 1, ' ');
  // The first 13 characters are a complete queue file and the rest is blanks. It would parse well,
  // so its size, one byte over the bound, is what gets it refused.
  huge.replace(0, 13, R"({"items":[]} )");
  EXPECT_EQ(f.q.Load(huge).error(), "too big");
  EXPECT_EQ(f.q.Marshal(), before);

  // Numbers out of range are clamped, so no later sum or comparison can overflow.
  ASSERT_TRUE(f.q.Load(fileOf(itemWith(
      src, R"(,"total":1e300,"sent":-5,"tries":99999999999,"nextAt":"soon","exp":9.3e18,"added":-1,"files":1e10)"))));
  auto item = f.q.Get("0123456789ab");
  ASSERT_TRUE(item);
  // Each bad number ends at the nearest end of its range: 1e300 and 9.3e18 at the maximum, -5 and
  // -1 at 0. Text in place of a number, such as "soon", reads as 0.
  EXPECT_EQ(item->Total, kQueueMaxNumber);
  EXPECT_EQ(item->Sent, 0);
  EXPECT_EQ(item->NextAt, 0);
  EXPECT_EQ(item->Exp, kQueueMaxNumber);
  EXPECT_EQ(item->Added, 0);
  // The values for tries and files do not fit in 32 bits, and a plain narrowing could have made
  // them negative or zero.
  EXPECT_GT(item->Tries, 0);
  EXPECT_GT(item->Files, 0);
  ASSERT_TRUE(f.q.Start(item->Qid, "t"));
  auto failed = f.q.Result(item->Qid, "failed", "x");
  EXPECT_EQ(failed->State, "failed") << "a huge try count has run out of tries";
}

TEST(DropQueue, AddKeepsWithinWhatLoadAccepts) {
  Fixture f;
  // With the slash this path has exactly the allowed length, and tooLong is one byte over it.
  const std::string atLimit = "/" + std::string(kQueueMaxPathBytes - 1, 'p');
  const std::string tooLong = atLimit + "p";
  auto r =
      f.q.Add("d1", std::string(kQueueMaxTextBytes + 10, 'n'), "", false, {src(tooLong, 1, "x"), src(atLimit, 2, "y")});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->item.Srcs.size(), 1u) << "a path beyond the bound is left out";
  EXPECT_EQ(r->item.Srcs[0].Ref, atLimit);
  EXPECT_EQ(r->item.ToName.size(), kQueueMaxTextBytes);

  // Once the overlong path is dropped no source is left, which gives the same error as a missing
  // receiver.
  EXPECT_EQ(f.q.Add("d1", "", "", false, {src(tooLong, 1, "x")}).error(), "nothing to queue");
  EXPECT_EQ(f.q.Add("", "", "", false, {src("/a", 1, "a")}).error(), "nothing to queue");

  // Counts and sizes that would overflow a sum stay at their bound.
  QSrc big = src("/big", kQueueMaxNumber, "big");
  // Either source is already at the bounds, so adding the two without a clamp would overflow both
  // the size and the file count.
  big.Files = std::numeric_limits<int>::max();
  QSrc bigger = big;
  bigger.Ref = "/bigger";
  auto sums = f.q.Add("d2", "", "", false, {big, bigger});
  ASSERT_TRUE(sums);
  EXPECT_EQ(sums->item.Total, kQueueMaxNumber);
  EXPECT_EQ(sums->item.Files, kQueueMaxCount);

  // A peer's error text of any length is cut, never inside a character.
  f.q.Start(r->item.Qid, "t");
  // The single "x" shifts the two-byte characters to odd offsets. A cut between characters leaves
  // 1 + 2k bytes, an odd number, and a cut inside one leaves an even number.
  std::string message = "x" + std::string(kQueueMaxTextBytes, '\0');
  for (std::size_t i = 1; i + 1 < message.size(); i += 2) message.replace(i, 2, "\xc3\xa9");  // é
  auto failed = f.q.Result(r->item.Qid, "failed", message);
  ASSERT_TRUE(failed);
  EXPECT_LE(failed->Err.size(), kQueueMaxTextBytes);
  EXPECT_EQ(failed->Err.size() % 2, 1u) << "the cut falls between two characters";

  Fixture g;
  // This works because the failed item went back to waiting. An item still being sent would be
  // changed by Load, and the two texts would differ.
  ASSERT_TRUE(g.q.Load(f.q.Marshal()));
  EXPECT_EQ(g.q.Marshal(), f.q.Marshal());
}

TEST(DropQueue, AHugeWaitingTimeNeverOverflows) {
  DropQueueOptions forever;
  forever.ttlDays = 1e300;
  Fixture f(forever);
  std::string qid = f.add("d1", "/a");
  // The expiry time is held at the bound instead of wrapping to a time in the past, so nothing
  // expires on the next line.
  EXPECT_EQ(f.q.Get(qid)->Exp, kQueueMaxNumber);
  EXPECT_TRUE(f.q.Expire().empty());
  // A value that is not a number is taken as 0, and the expiry of items already queued is worked
  // out again.
  EXPECT_TRUE(f.q.SetTtl(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(f.q.ttlDays(), 0);
  EXPECT_EQ(f.q.Get(qid)->Exp, 0);
}

TEST(DropQueue, ResultsAreCopiesSafeToReadWhileOthersChangeTheQueue) {
  // This queue runs on its default clock, as the fixture's clock is a plain number without any
  // locking.
  DropQueue q;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&q, t] {
      for (int i = 0; i < 200; ++i) {
        auto added = q.Add("d" + std::to_string(t), "", "", false,
                           {src("/" + std::to_string(t) + "/" + std::to_string(i % 20), i)});
        // Four threads fill one queue, so a refusal is a normal outcome here and not an error.
        if (!added) continue;
        for (const auto& item : q.Due([](const std::string&) { return true; })) {
          // Due returns copies covering the devices of all four threads. Another thread may have
          // started or removed the item since then, and Start returning false is how the loser
          // finds out.
          if (q.Start(item.Qid, "t")) q.Result(item.Qid, i % 3 ? "failed" : "done", "x");
        }
        (void)json::marshal(q.View());
        (void)q.Marshal();
        // Clearing now and then removes items while other threads still hold copies of them.
        if (i % 50 == 0) q.ClearDone();
      }
    });
  }
  for (auto& t : threads) t.join();
  // The order of events differs from run to run, so the one fixed result to check is the limit on
  // the list.
  EXPECT_LE(q.Snapshot().size(), 200u);
}

TEST(DropQueue, IdsAreTwelveLowerCaseHexDigitsAndDiffer) {
  std::string a = qID(), b = qID();
  EXPECT_EQ(a.size(), 12u);
  EXPECT_TRUE(std::ranges::all_of(a, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) << a;
  EXPECT_NE(a, b);
}
