// The tray's decisions, kept apart from any desktop API so they can be tested anywhere:
// the menu and when "Cancel transfers" is enabled, the tooltip text built from the
// host's transfer activity, the Drop Queue count and a timed notice, and the small
// queue that hands "transfers active" changes to the one thread allowed to change the
// PC's sleep setting. Nothing here does I/O or reads a clock: callers pass the time.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kx::platform {

// What the "Cancel transfers" / "Open ..." items do when clicked.
enum class TrayAction { OpenWindow, OpenReceived, CancelTransfers, None, Quit };

struct TrayMenuItem {
  std::string_view label;  // empty for the separator
  std::string_view tooltip;
  bool initiallyEnabled;
  TrayAction action;  // None for the separator
};

// The menu in display order, separator included.
const std::array<TrayMenuItem, 5>& trayMenuItems();

// "Cancel transfers" is offered exactly while at least one transfer is active.
bool cancelEnabled(int activeTransfers);

// A size for the tooltip: whole KB below 1 MiB, MB with one decimal below 10 MiB, whole
// MB from there (so 0 -> "0 KB", 1.5 MiB -> "1.5 MB", 50 MiB -> "50 MB").
// A negative count (never a real size or rate) reads as 0 KB.
std::string fmtBytes(std::int64_t bytes);

// A message shown in place of the tooltip until `untilMs` (epoch milliseconds).
struct TrayNotice {
  std::string text;
  std::int64_t untilMs = 0;
};

// The notice for a Drop Queue event about `receiverName`, shown for 20 s from `nowMs`:
// "delivered" is good news, any other event a failure.
TrayNotice queueNotice(std::string_view event, std::string_view receiverName, std::int64_t nowMs);

// Everything one tooltip tick looks at.
struct TrayState {
  int activeTransfers = 0;
  int percent = -1;       // -1 when no totals are known
  std::int64_t rate = 0;  // bytes per second
  int queuedItems = 0;    // Drop Queue items still waiting or sending
  std::optional<TrayNotice> notice;
  std::int64_t nowMs = 0;
};

// The tooltip text for one tick: transfer progress while transfers are active, else the
// Drop Queue count when items wait, else "Tavrin Lite is ready"; an unexpired notice
// replaces all of these.
std::string tooltipText(const TrayState& state);

// What one tooltip tick must change on the tray.
struct TrayTickResult {
  std::optional<std::string> tooltip;  // set when the text differs from the last one set
  std::optional<bool> activeChanged;   // set when transfers started (true) or ended (false)
};

// Remembers what the tray last showed so each tick only changes what differs.
// Not thread-safe: one tooltip updater owns it.
class TrayTicker {
 public:
  TrayTickResult tick(const TrayState& state);

 private:
  std::optional<std::string> lastText_;  // nothing set yet by a tick
  bool wasActive_ = false;
};

// The value for SetThreadExecutionState: continuous + system-required keeps the PC awake,
// continuous alone lets it sleep normally again.
std::uint32_t executionStateFor(bool keepAwake);

// Up to four "transfers active" changes on their way to the keep-awake thread. Offering
// never blocks; when the queue is full the oldest change is dropped so the newest state
// always arrives (dropping the newest could leave the PC awake, or asleep, against the
// current state). Safe to use from any thread.
class KeepAwakeQueue {
 public:
  static constexpr std::size_t kCapacity = 4;

  // Returns false when an older change had to be dropped to make room.
  bool offer(bool active);

  // The next change without waiting; nothing when the queue is empty.
  std::optional<bool> poll();

  // Waits for the next change; nothing once close() was called and the queue is drained.
  std::optional<bool> take();

  // Ends take() for the consumer once what is queued has been read.
  void close();

  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<bool> items_;
  bool closed_ = false;
};

}  // namespace kx::platform
