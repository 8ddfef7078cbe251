/*
 * Checks the decisions behind the tray without showing one: size texts, the tooltip, the menu
 * items, what a tick changes and the keep-awake states. Time goes in as plain milliseconds, so the
 * expiry of a notice is tested without waiting. tooltipText turns a TrayState into one line, and
 * TrayTicker reports that line and the active state only when they differ from the tick before.
 * KeepAwakeQueue carries on/off states to another thread, which turns each into a flag value with
 * executionStateFor.
 */
#include "platform/tray_logic.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kx::platform {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = std::int64_t{1024} * 1024;

// Whole KB below 1 MB, one decimal below 10 MB and whole MB from there on, with no larger unit.
// Negative counts read as zero.
TEST(FmtBytes, ThresholdsAndRounding) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // The unit is chosen from the byte count before rounding, so one byte under 1 MB gives "1024 KB"
  // and one byte under 10 MB gives "10.0 MB". 1536 bytes are 1.5 KB and round up to 2; 511 are
  // just under half and round to 0.
  const Case cases[] = {
      {0, "0 KB"},
      {-5, "0 KB"},
      {511, "0 KB"},
      {1536, "2 KB"},
      {1023 * KiB, "1023 KB"},
      {MiB - 1, "1024 KB"},
      {MiB, "1.0 MB"},
      {MiB + MiB / 2, "1.5 MB"},
      {2 * MiB, "2.0 MB"},
      {10 * MiB - 1, "10.0 MB"},
      {10 * MiB, "10 MB"},
      {50 * MiB, "50 MB"},
      {std::int64_t{5} * 1024 * MiB, "5120 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtBytes(c.bytes), c.text) << c.bytes;
}

TEST(TooltipText, FromActivityQueueAndNotice) {
  // A "Pixel" delivery notice, when present, was set at 1000 ms and lasts until 21000 ms.
  struct Case {
    int active;
    // -1 means that no percentage is known and leaves that part out, while 0 is shown as "0%".
    int percent;
    std::int64_t rate;
    int queued;
    bool notice;
    std::int64_t nowMs;
    const char* text;
  };
  const Case cases[] = {
      {0, -1, 0, 0, false, 0, "Tavrin Lite is ready"},
      {1, 40, 2 * MiB, 0, false, 0, "Tavrin: 1 transfer · 40% · 2.0 MB/s"},
      {2, -1, 300 * KiB, 0, false, 0, "Tavrin: 2 transfers · 300 KB/s"},
      {3, 0, 0, 0, false, 0, "Tavrin: 3 transfers · 0% · 0 KB/s"},
      {0, -1, 0, 3, false, 0, "Tavrin Lite · 📬 3 queued, sent when the device is back"},
      // While transfers run the queue count does not show.
      {1, 100, 20 * MiB, 3, false, 0, "Tavrin: 1 transfer · 100% · 20 MB/s"},
      // An unexpired notice wins over both transfers and the queue ...
      {0, -1, 0, 3, true, 1000, "Tavrin: delivered to Pixel ✅"},
      {1, 40, 2 * MiB, 0, true, 20999, "Tavrin: delivered to Pixel ✅"},
      // ... and stops showing once its 20 s are over.
      {0, -1, 0, 3, true, 21000, "Tavrin Lite · 📬 3 queued, sent when the device is back"},
      {0, -1, 0, 0, true, 21000, "Tavrin Lite is ready"},
  };
  for (const auto& c : cases) {
    TrayState state;
    state.activeTransfers = c.active;
    state.percent = c.percent;
    state.rate = c.rate;
    state.queuedItems = c.queued;
    // The end of the notice is exclusive: 20999 still shows it, 21000 no longer does.
    if (c.notice) state.notice = queueNotice("delivered", "Pixel", 1000);
    state.nowMs = c.nowMs;
    EXPECT_EQ(tooltipText(state), c.text) << c.text;
  }
}

TEST(QueueNotice, DeliveredOrNot) {
  struct Case {
    const char* event;
    std::string text;
  };
  // Only "delivered" gives the success text here; the empty event reads as a failure, just like
  // "failed".
  const Case cases[] = {
      {"delivered", "Tavrin: delivered to Laptop ✅"},
      {"failed", "Tavrin: couldn't deliver to Laptop (open Drop Queue)"},
      {"", "Tavrin: couldn't deliver to Laptop (open Drop Queue)"},
  };
  for (const auto& c : cases) {
    TrayNotice n = queueNotice(c.event, "Laptop", 5000);
    EXPECT_EQ(n.text, c.text);
    // 5000 plus the 20 000 ms a notice lasts.
    EXPECT_EQ(n.untilMs, 25000);
  }
}

// Items are checked by position, so inserting or moving one shifts these indexes. Cancel starts
// disabled, as no transfer runs yet.
TEST(TrayMenu, OrderLabelsAndInitialEnabling) {
  const auto& items = trayMenuItems();
  EXPECT_EQ(items[0].label, "Open Tavrin");
  EXPECT_EQ(items[1].label, "Open received files");
  EXPECT_EQ(items[2].label, "Cancel transfers");
  EXPECT_EQ(items[2].tooltip, "Stop every transfer");
  EXPECT_FALSE(items[2].initiallyEnabled);
  EXPECT_EQ(items[3].action, TrayAction::None);
  EXPECT_EQ(items[4].label, "Quit Tavrin Lite");
  EXPECT_EQ(items[4].action, TrayAction::Quit);
  for (std::size_t i : {0u, 1u, 4u}) EXPECT_TRUE(items[i].initiallyEnabled) << i;
}

TEST(TrayTicker, ChangesOnlyWhatDiffers) {
  // Each step: active transfers this tick, whether a tooltip is set, the active change.
  struct Step {
    int active;
    bool tooltipSet;
    // Empty when the active state stayed the same, true when transfers began, false when the last
    // one ended.
    std::optional<bool> changed;
  };
  const Step steps[] = {
      {0, true, std::nullopt},                            // first tick sets the text, nothing was active
      {0, false, std::nullopt},                           // same text: left alone
      {1, true, true},                                    // transfer starts: Cancel enabled, keep awake
      {1, false, std::nullopt}, {2, true, std::nullopt},  // more transfers: new text, still active
      {0, true, false},                                   // last one ends: Cancel disabled, sleep allowed
      {0, false, std::nullopt},
  };
  // One ticker serves all the steps, because each result depends on the tick before it.
  TrayTicker ticker;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    TrayState state;
    state.activeTransfers = steps[i].active;
    // The percentage is the same in each active step, so going from one transfer to two changes
    // the text through the count alone.
    if (steps[i].active) state.percent = 10;
    TrayTickResult r = ticker.tick(state);
    EXPECT_EQ(r.tooltip.has_value(), steps[i].tooltipSet) << "step " << i;
    if (r.tooltip) {
      EXPECT_EQ(*r.tooltip, tooltipText(state)) << "step " << i;
    }
    EXPECT_EQ(r.activeChanged, steps[i].changed) << "step " << i;
    // A reported change must equal cancelEnabled for the same count, so the two cannot disagree
    // about the menu item.
    if (r.activeChanged) {
      EXPECT_EQ(cancelEnabled(steps[i].active), *r.activeChanged);
    }
  }
}

TEST(CancelEnabled, ExactlyWhileActive) {
  EXPECT_FALSE(cancelEnabled(-1));
  EXPECT_FALSE(cancelEnabled(0));
  EXPECT_TRUE(cancelEnabled(1));
  EXPECT_TRUE(cancelEnabled(7));
}

// The top bit is set in both values; the lowest bit is added only to keep awake.
TEST(KeepAwake, ExecutionStateValues) {
  EXPECT_EQ(executionStateFor(true), 0x80000001u);
  EXPECT_EQ(executionStateFor(false), 0x80000000u);
}

TEST(KeepAwakeQueue, FullQueueKeepsTheNewestState) {
  KeepAwakeQueue q;
  EXPECT_FALSE(q.poll().has_value());
  for (bool v : {true, false, true, false}) EXPECT_TRUE(q.offer(v));
  EXPECT_EQ(q.size(), 4u);
  // False tells that an old value was dropped, not that the new one was refused. True, false,
  // true, false plus true leaves false, true, false, true. Keeping the newest matters because the
  // last state applied is the one that stays in force.
  EXPECT_FALSE(q.offer(true));  // oldest dropped
  EXPECT_EQ(q.size(), 4u);
  std::vector<bool> seen;
  while (auto v = q.poll()) seen.push_back(*v);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
}

TEST(KeepAwakeQueue, ConsumerThreadReadsInOrderUntilClosed) {
  KeepAwakeQueue q;
  std::vector<std::uint32_t> applied;
  std::thread consumer([&] {
    while (auto v = q.take()) applied.push_back(executionStateFor(*v));
  });
  q.offer(true);
  q.offer(false);
  // Closing does not discard what is queued: take must still hand out both values before it
  // reports the end, even if the consumer first runs after this call.
  q.close();
  // After the join no other thread touches applied, so it can be read without a lock.
  consumer.join();
  EXPECT_EQ(applied, (std::vector<std::uint32_t>{0x80000001u, 0x80000000u}));
}

}  // namespace
}  // namespace kx::platform
