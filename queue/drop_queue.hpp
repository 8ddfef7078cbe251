// The Drop Queue's core: drops (sets of files or folders on this PC) waiting for a device
// that is away, and every rule of their lives: adding and spotting the same drop twice,
// choosing what to start, retries with growing pauses, expiry, pruning, moving items to a
// device's new id, the queue file and the host window's view.
//
// It does no I/O: the clock and the id source are given to it, `Marshal` returns the
// file's bytes and `Load` takes them; finding devices and sending is the host's job.
//
// Thread safety: every method takes the queue's own mutex for its whole run, and results
// are copies, never references into the queue, so a caller may read them after the call
// while other threads use the queue. The host calls it under its own mutex as well (host
// mutex first, then this one; the queue never calls back into the host except through the
// `isOnline` predicate of `Due` and the clock, which must not call into the queue).
//
// Saving: nothing is lost by a crash when the caller saves (`Marshal`, then a write through
// a temporary file) after every call that reports a change:
//   Add          when the result's `changed` is true (a new item, or a dup re-armed)
//   Start        when it returns an item
//   Result       when it returns an item
//   Retry        when it returns an item
//   Cancel       when it returns an item
//   ClearDone    when it returns more than 0
//   Expire       when it returns a non-empty list
//   SetTtl       when it returns true
//   prune        when it returns more than 0
//   Retarget     when it returns more than 0
//   Load         on success (the items were replaced)
// `Progress` changes only the bytes sent of an attempt in progress; it is not worth a
// write, because a queue loaded after a crash restarts that attempt from the start anyway.
// `Get`, `ByTid`, `Due`, `Pending`, `Snapshot`, `Marshal`, `View` and `ttlDays` change
// nothing. Items for browsers are never in the file but are reported like the others: the
// host window's view shows them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json/json.hpp"

namespace kx {

// One source of a drop: a file or a folder on this PC.
struct QSrc {
  std::string Ref;        // the absolute path; the identity of the source
  std::string Name;       // its base name, for display
  std::int64_t Size = 0;  // bytes; for a folder the total of the files under it
  std::string Rel;        // a relative path; this host never sets it but keeps it
  bool Dir = false;       // the source is a folder
  int Files = 0;          // for a folder, the number of files under it
};

// One queued drop.
struct QItem {
  std::string Qid;          // 12 lower-case hex digits
  std::string To;           // the target device's id
  std::string ToName;       // its name for display; "device" when none is known
  std::string ToKind;       // its kind (may be empty)
  bool Browser = false;     // the target is a browser: never saved
  std::vector<QSrc> Srcs;   // the sources, each Ref once
  std::string Sig;          // qSig(To, Srcs): spots the same drop twice
  std::int64_t Total = 0;   // sum of the sources' sizes
  int Files = 0;            // sum of the sources' Files, a source counting at least 1
  std::int64_t Added = 0;   // when it was queued (ms since the Unix epoch)
  std::int64_t Exp = 0;     // when it expires (ms); 0 = never
  std::string State;        // "waiting", "sending", "delivered", "failed", "declined", "expired"
  int Tries = 0;            // attempts started since the last manual retry
  std::int64_t NextAt = 0;  // earliest time of the next attempt (ms); 0 = at once
  std::string Err;          // the last error, shown to the person
  std::string Tid;          // transfer id of the attempt in progress, else empty
  std::int64_t Sent = 0;    // bytes sent in the attempt in progress (0 ... Total)
  std::int64_t At = 0;      // time of the last state change or progress (ms)
  std::int64_t DoneAt = 0;  // delivery time (ms), else 0
  std::int64_t Copied = 0;  // bytes copied into the host's own storage; this host never copies
};

inline constexpr int kQueueMaxLive = 200;   // live items at most
inline constexpr int kQueueMaxItems = 200;  // items kept by pruning, finished ones giving way first
inline constexpr int kQueueMaxTries = 8;    // attempts before an item fails for good
inline constexpr double kQueueTtlDays = 7;  // default days an item may wait
inline constexpr std::int64_t kQueueDayMs = 86'400'000;
// Pauses after attempt 1, 2, ... 6 and later.
inline constexpr std::int64_t kQueueBackoffMs[] = {5'000, 15'000, 45'000, 120'000, 300'000, 600'000};

// Bounds on what `Load` accepts (a longer file is refused whole, never cut: the caller sets
// it aside and nothing in it is lost). `Add` and `Result` keep within them, so the queue
// never writes a file it would refuse.
inline constexpr std::size_t kQueueFileMaxBytes = 64u << 20;
inline constexpr std::size_t kQueueFileMaxItems = 5'000;
inline constexpr std::size_t kQueueMaxSources = 100'000;   // per item
inline constexpr std::size_t kQueueMaxPathBytes = 65'536;  // each of Ref, Name, Rel
inline constexpr std::size_t kQueueMaxTextBytes = 4'096;   // every other text of an item
// Counts of tries and files are clamped to this.
inline constexpr int kQueueMaxCount = 1'000'000'000;
// Times and sizes are clamped to this (2^53 - 1, exact in a double and in JavaScript).
inline constexpr std::int64_t kQueueMaxNumber = 9'007'199'254'740'991;

inline constexpr std::string_view kQueueFullMessage =
    "The Drop Queue is full (200 waiting). Let some deliver or cancel a few first.";
inline constexpr std::string_view kQueueNothingMessage = "nothing to queue";
inline constexpr std::string_view kQueueInterrupted = "interrupted, will resume";

// `to`, a newline, then one line per source (Ref, a tab, Size in decimal) in byte order,
// joined by newlines.
std::string qSig(std::string_view to, const std::vector<QSrc>& srcs);
// 12 lower-case hex digits from 6 bytes of the system's cryptographic random source.
std::string qID();
// The pause after `tries` attempts (below 1 counts as 1, above 6 as 6).
std::int64_t qBackoff(int tries);
// Whether a state counts toward the live limit and stays until retried, expired or
// cancelled: "waiting", "sending", "failed", "declined".
bool qLive(std::string_view state);

// An item as the queue file and the tests write it (every key always present).
json::Value qItemJSON(const QItem& item);

struct DropQueueOptions {
  double ttlDays = kQueueTtlDays;      // negative or not a number counts as 0
  int maxTries = kQueueMaxTries;       // below 1 counts as 1
  std::function<std::int64_t()> now;   // the clock in ms; default the Unix time
  std::function<std::string()> newId;  // default qID
};

struct QAdded {
  QItem item;
  bool dup = false;      // the same drop was already queued: `item` is that one
  bool changed = false;  // a new item, or the old one re-armed: save
};

// Which way `Retarget` sets an item's Browser.
enum class QBrowser { Leave, No, Yes };

class DropQueue {
 public:
  explicit DropQueue(DropQueueOptions options = {});
  DropQueue(const DropQueue&) = delete;
  DropQueue& operator=(const DropQueue&) = delete;

  std::optional<QItem> Get(std::string_view qid) const;
  // The item in "sending" with that transfer id; none for an empty tid.
  std::optional<QItem> ByTid(std::string_view tid) const;

  // Queues `srcs` for `to`. Sources without a Ref, with a Ref seen before in this call, or
  // with a Ref, Name or Rel beyond kQueueMaxPathBytes are left out; ToName and ToKind are
  // cut to kQueueMaxTextBytes. The same drop (same qSig) still live comes back with dup set,
  // re-armed to "waiting" at once unless it is sending. Errors: "nothing to queue" (no
  // source left, or no usable target id), kQueueFullMessage (200 live items), "too many
  // files to queue at once" (more than kQueueMaxSources).
  std::expected<QAdded, std::string> Add(std::string_view to, std::string_view toName, std::string_view toKind,
                                         bool browser, std::vector<QSrc> srcs);

  // The items to start now, at most one per target, none for a target already sending,
  // oldest first. `isOnline` is asked only for items that are otherwise ready.
  std::vector<QItem> Due(const std::function<bool(const std::string&)>& isOnline) const;

  // A "waiting" item becomes "sending" under transfer id `tid` (Tries + 1). None when the
  // item is gone or not waiting, which is how two callers that chose one item from `Due`
  // find out that the other one started it.
  std::optional<QItem> Start(std::string_view qid, std::string_view tid);
  // Bytes sent by the attempt in progress (clamped to 0 ... Total); only while "sending".
  std::optional<QItem> Progress(std::string_view qid, std::int64_t sent);
  // An attempt's outcome: "done", "failed", "declined" or "fatal". None unless the item
  // is "sending", except for "fatal", which ends an item in any state. The message (or
  // "failed" when empty) becomes Err, cut to kQueueMaxTextBytes.
  std::optional<QItem> Result(std::string_view qid, std::string_view outcome, std::string_view message);
  // Any state but "sending" and "delivered" back to "waiting" with fresh tries; a past
  // expiry is renewed from now.
  std::optional<QItem> Retry(std::string_view qid);
  // Removes the item; it comes back with state "cancelled".
  std::optional<QItem> Cancel(std::string_view qid);
  // Removes the finished items; returns how many.
  std::size_t ClearDone();
  // The items that expired now ("waiting", "failed" or "declined" past Exp).
  std::vector<QItem> Expire();
  // New waiting time (negative or not a number taken as 0) and the live items' expiry
  // recomputed from their Added time. True when the stored state changed.
  bool SetTtl(double days);
  double ttlDays() const;
  // Drops finished items a day old, then the oldest finished ones beyond 200 items;
  // returns how many were dropped. Add and Load prune; a periodic caller may too.
  std::size_t prune();
  // Moves the "waiting" and "failed" items of `from` to `to` (a new Sig, at once);
  // ToName is set when not empty. Returns how many moved (none for an empty `to`).
  int Retarget(std::string_view from, std::string_view to, std::string_view toName, QBrowser browser);
  // Items "waiting" or "sending", for `to` only when it is not empty.
  int Pending(std::string_view to) const;
  std::vector<QItem> Snapshot() const;

  // The queue file: {"v":1,"ttlDays":...,"items":[every non-browser item]}.
  std::string Marshal() const;
  // Replaces the items with those of a queue file, in file order: the entries with a
  // non-empty "qid" and "to", a "srcs" list and "browser" not true. An item saved while
  // "sending" comes back "waiting" at once with Err "interrupted, will resume". "ttlDays"
  // is taken when it is a number not below 0. Sig is computed again; numbers are clamped
  // to 0 ... kQueueMaxNumber. Then the queue is pruned. An error (not JSON, not an object
  // with an "items" list, or beyond a bound) changes nothing; its text is a short
  // description for the log.
  std::expected<void, std::string> Load(std::string_view bytes);

  // What the host window shows: one object per item, without paths.
  json::Value View() const;

 private:
  std::int64_t nowL() const;
  std::int64_t expOfL(std::int64_t added) const;
  std::size_t pruneL(std::int64_t now);
  int liveCountL() const;
  QItem* findL(std::string_view qid);
  const QItem* findL(std::string_view qid) const;

  mutable std::mutex mu_;
  std::vector<QItem> items_;  // in the order of adding
  double ttlDays_;
  int maxTries_;
  std::function<std::int64_t()> now_;
  std::function<std::string()> newId_;
};

}  // namespace kx
