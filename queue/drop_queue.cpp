// The Drop Queue's state machine. The queue file and the view are in queue_file.cpp.
#include "drop_queue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <utility>

#include "host/util/random_id.hpp"

namespace kx {

namespace {

// Wall-clock milliseconds, which keep their meaning across restarts; a steady clock's would not.
std::int64_t unixMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// NaN and negative days become 0, which expOfL takes as no expiry. Infinity passes and is capped
// there.
double sanitizeDays(double days) { return std::isnan(days) || days < 0 ? 0 : days; }

// A text cut to at most `max` bytes, never inside a UTF-8 sequence.
std::string clip(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  // Steps back while the first byte dropped is a continuation byte. With max 4, "abcé" is 5 bytes
  // and s[4] is the second byte of é, so cut falls to 3 and "abc" remains.
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut));
}

}  // namespace

// Identifies a drop by its target and its set of sources. Sorting makes the order of the files
// irrelevant, and the size is included so that a file whose size has changed counts as a new drop.
std::string qSig(std::string_view to, const std::vector<QSrc>& srcs) {
  std::vector<std::string> lines;
  lines.reserve(srcs.size());
  for (const auto& s : srcs) lines.push_back(s.Ref + "\t" + std::to_string(s.Size));
  std::sort(lines.begin(), lines.end());  // std::string compares as unsigned bytes
  std::string sig(to);
  sig += '\n';
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) sig += '\n';
    sig += lines[i];
  }
  return sig;
}

std::string qID() { return rid(12); }

// Tries counts from 1: the first failure takes entry 0 and the third takes entry 2. Counts past
// the table keep its last entry, and 0 is treated as 1.
std::int64_t qBackoff(int tries) {
  constexpr int n = static_cast<int>(std::size(kQueueBackoffMs));
  return kQueueBackoffMs[std::clamp(tries, 1, n) - 1];
}

// Live items count towards the queue's limit, match repeated drops and are never pruned. Failed
// and declined ones are included because they can still be sent again.
bool qLive(std::string_view state) {
  return state == "waiting" || state == "sending" || state == "failed" || state == "declined";
}

// An empty now or newId falls back to the real clock and random ids. At least one try is kept, so
// a limit of 0 acts as 1.
DropQueue::DropQueue(DropQueueOptions options)
    : ttlDays_(sanitizeDays(options.ttlDays)),
      maxTries_(std::max(options.maxTries, 1)),
      now_(options.now ? std::move(options.now) : std::function<std::int64_t()>(unixMs)),
      newId_(options.newId ? std::move(options.newId) : std::function<std::string()>(qID)) {}

std::int64_t DropQueue::nowL() const { return now_(); }

// Gives the expiry time for an item added at `added`; 0 means it never expires, which Expire and
// Retry test for.
std::int64_t DropQueue::expOfL(std::int64_t added) const {
  if (ttlDays_ <= 0) return 0;
  // Computed in doubles, as the browser module does, so that both truncate alike.
  double exp = static_cast<double>(added) + ttlDays_ * static_cast<double>(kQueueDayMs);
  // Written as a negated "less than" so that NaN and infinity also end at the cap; converting
  // either to an integer would be undefined.
  if (!(exp < static_cast<double>(kQueueMaxNumber))) return kQueueMaxNumber;
  return static_cast<std::int64_t>(std::trunc(exp));
}

int DropQueue::liveCountL() const {
  return static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const QItem& i) { return qLive(i.State); }));
}

// Call with mu_ held. The pointer is good only until items_ changes or the lock is released, which
// is why the public methods return copies.
QItem* DropQueue::findL(std::string_view qid) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const QItem& i) { return i.Qid == qid; });
  return it == items_.end() ? nullptr : &*it;
}

const QItem* DropQueue::findL(std::string_view qid) const { return const_cast<DropQueue*>(this)->findL(qid); }

std::optional<QItem> DropQueue::Get(std::string_view qid) const {
  std::lock_guard lock(mu_);
  const QItem* item = findL(qid);
  return item ? std::optional<QItem>(*item) : std::nullopt;
}

std::optional<QItem> DropQueue::ByTid(std::string_view tid) const {
  std::lock_guard lock(mu_);
  if (tid.empty()) return std::nullopt;
  // A delivered item keeps its Tid, so the state check is what stops a finished transfer from
  // being found.
  for (const auto& i : items_)
    if (i.Tid == tid && i.State == "sending") return i;
  return std::nullopt;
}

std::expected<QAdded, std::string> DropQueue::Add(std::string_view to, std::string_view toName, std::string_view toKind,
                                                  bool browser, std::vector<QSrc> srcs) {
  std::lock_guard lock(mu_);
  std::vector<QSrc> kept;
  std::unordered_set<std::string> seen;
  for (auto& s : srcs) {
    // Unusable sources are dropped silently, and the rest of the drop is still queued.
    if (s.Ref.empty() || s.Ref.size() > kQueueMaxPathBytes || s.Name.size() > kQueueMaxPathBytes ||
        s.Rel.size() > kQueueMaxPathBytes)
      continue;
    // The first source with a given Ref wins. This runs before the limit on sources, so duplicates
    // do not count against it.
    if (!seen.insert(s.Ref).second) continue;
    s.Size = std::clamp<std::int64_t>(s.Size, 0, kQueueMaxNumber);
    s.Files = std::clamp(s.Files, 0, kQueueMaxCount);
    kept.push_back(std::move(s));
  }
  // An item without a target could never be sent, and the file would not keep it.
  if (kept.empty() || to.empty() || to.size() > kQueueMaxTextBytes)
    return std::unexpected(std::string(kQueueNothingMessage));
  if (kept.size() > kQueueMaxSources) return std::unexpected(std::string("too many files to queue at once"));

  // Computed after the clamping above, so the signature holds the same sizes as the stored
  // sources.
  std::string sig = qSig(to, kept);
  const std::int64_t now = nowL();
  for (auto& i : items_) {
    if (i.Sig != sig || !qLive(i.State)) continue;
    bool changed = false;
    // A repeated drop revives a waiting, failed or declined item so that it is due at once, but
    // leaves one being sent untouched. The last flag of the result tells whether anything changed.
    if (i.State != "sending") {
      changed = i.State != "waiting" || i.NextAt != 0 || !i.Err.empty();
      i.State = "waiting";
      i.NextAt = 0;
      i.Err.clear();
    }
    return QAdded{i, true, changed};
  }
  // Checked after the search for a repeat, so dropping the same files again works even when the
  // queue is full.
  if (liveCountL() >= kQueueMaxLive) return std::unexpected(std::string(kQueueFullMessage));

  QItem item;
  item.Qid = newId_();
  item.To = std::string(to);
  item.ToName = toName.empty() ? std::string("device") : clip(toName, kQueueMaxTextBytes);
  item.ToKind = clip(toKind, kQueueMaxTextBytes);
  item.Browser = browser;
  std::int64_t files = 0;
  for (const auto& s : kept) {
    item.Total = std::min(item.Total + s.Size, kQueueMaxNumber);
    // A source counts as at least one file: sources with Files 0 and 5 give 6.
    files = std::min<std::int64_t>(files + std::max(s.Files, 1), kQueueMaxCount);
  }
  item.Files = static_cast<int>(files);
  item.Srcs = std::move(kept);
  item.Sig = std::move(sig);
  item.Added = item.At = now;
  item.Exp = expOfL(now);
  item.State = "waiting";
  // Stores a copy, because pruneL may move elements and a reference into the list could not be
  // relied on for the return value.
  items_.push_back(item);
  pruneL(now);
  return QAdded{std::move(item), false, true};
}

std::vector<QItem> DropQueue::Due(const std::function<bool(const std::string&)>& isOnline) const {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowL();
  // Allows one transfer per target. Targets already receiving start out busy, and each item picked
  // marks its own, so the earliest due item in the list wins.
  std::unordered_set<std::string> busy;
  for (const auto& i : items_)
    if (i.State == "sending") busy.insert(i.To);
  std::vector<QItem> due;
  for (const auto& i : items_) {
    // isOnline comes last, so it is asked only about items otherwise ready. It runs with mu_ held,
    // so a slow answer holds up the other methods.
    if (i.State != "waiting" || now < i.NextAt || busy.contains(i.To) || !isOnline(i.To)) continue;
    busy.insert(i.To);
    due.push_back(i);
  }
  return due;
}

// Only a waiting item can start, so of two callers given the same item by Due, the second gets
// nothing. The try is counted here, before its outcome is known.
std::optional<QItem> DropQueue::Start(std::string_view qid, std::string_view tid) {
  std::lock_guard lock(mu_);
  QItem* i = findL(qid);
  if (!i || i->State != "waiting") return std::nullopt;
  i->State = "sending";
  i->Tid = clip(tid, kQueueMaxTextBytes);
  i->Sent = 0;
  i->Err.clear();
  i->At = nowL();
  if (i->Tries < std::numeric_limits<int>::max()) ++i->Tries;
  return *i;
}

std::optional<QItem> DropQueue::Progress(std::string_view qid, std::int64_t sent) {
  std::lock_guard lock(mu_);
  QItem* i = findL(qid);
  if (!i || i->State != "sending") return std::nullopt;
  i->Sent = std::clamp<std::int64_t>(sent, 0, i->Total);
  i->At = nowL();
  return *i;
}

// Outcomes count only while sending, except "fatal", which also applies outside a transfer.
// Anything other than "done", "declined" or "fatal" is a failure that may be retried.
std::optional<QItem> DropQueue::Result(std::string_view qid, std::string_view outcome, std::string_view message) {
  std::lock_guard lock(mu_);
  QItem* i = findL(qid);
  if (!i || (i->State != "sending" && outcome != "fatal")) return std::nullopt;
  const std::int64_t now = nowL();
  i->At = now;
  // A delivered item keeps the id of the transfer that carried it; otherwise the next Start sets a
  // new one.
  if (outcome != "done") i->Tid.clear();
  if (outcome == "done") {
    i->State = "delivered";
    i->Sent = i->Total;
    i->DoneAt = now;
    i->Err.clear();
    return *i;
  }
  i->Err = message.empty() ? std::string("failed") : clip(message, kQueueMaxTextBytes);
  if (outcome == "declined") {
    i->State = "declined";
  } else if (outcome == "fatal" || i->Tries >= maxTries_) {
    // With a limit of 3, failures at Tries 1 and 2 go back to waiting after a pause, and the one
    // at 3 ends here.
    i->State = "failed";
    i->NextAt = 0;
  } else {
    i->State = "waiting";
    i->NextAt = std::min(now + qBackoff(i->Tries), kQueueMaxNumber);
  }
  return *i;
}

std::optional<QItem> DropQueue::Retry(std::string_view qid) {
  std::lock_guard lock(mu_);
  QItem* i = findL(qid);
  if (!i || i->State == "sending" || i->State == "delivered") return std::nullopt;
  const std::int64_t now = nowL();
  i->State = "waiting";
  i->Tries = 0;
  i->NextAt = 0;
  i->Err.clear();
  // Without a new expiry, the next Expire would take the revived item straight away.
  if (i->Exp != 0 && now >= i->Exp) i->Exp = expOfL(now);
  return *i;
}

std::optional<QItem> DropQueue::Cancel(std::string_view qid) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(items_.begin(), items_.end(), [&](const QItem& i) { return i.Qid == qid; });
  if (it == items_.end()) return std::nullopt;
  // Works in any state and removes the item at once, so "cancelled" appears only on the returned
  // copy. That copy still has the Tid of a transfer under way.
  QItem gone = std::move(*it);
  items_.erase(it);
  gone.State = "cancelled";
  return gone;
}

std::size_t DropQueue::ClearDone() {
  std::lock_guard lock(mu_);
  return std::erase_if(items_, [](const QItem& i) { return !qLive(i.State); });
}

std::vector<QItem> DropQueue::Expire() {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowL();
  std::vector<QItem> expired;
  for (auto& i : items_) {
    if (i.Exp == 0 || now < i.Exp) continue;
    // An item being sent is left to finish. If it returns to waiting, a later call expires it.
    if (i.State != "waiting" && i.State != "failed" && i.State != "declined") continue;
    i.State = "expired";
    i.At = now;
    i.Err.clear();
    expired.push_back(i);
  }
  return expired;
}

bool DropQueue::SetTtl(double days) {
  std::lock_guard lock(mu_);
  days = sanitizeDays(days);
  bool changed = days != ttlDays_;
  ttlDays_ = days;
  for (auto& i : items_) {
    if (!qLive(i.State)) continue;
    // Counts from when the item was added, not from now. Going from 7 days to 3 puts an item added
    // 5 days ago 2 days past its expiry, so the next Expire takes it.
    std::int64_t exp = expOfL(i.Added);
    changed = changed || exp != i.Exp;
    i.Exp = exp;
  }
  return changed;
}

double DropQueue::ttlDays() const {
  std::lock_guard lock(mu_);
  return ttlDays_;
}

std::size_t DropQueue::prune() {
  std::lock_guard lock(mu_);
  return pruneL(nowL());
}

// Removes finished items by age first, then by number. Age runs from DoneAt, or from At when there
// was no delivery.
std::size_t DropQueue::pruneL(std::int64_t now) {
  const std::size_t before = items_.size();
  std::erase_if(items_,
                [&](const QItem& i) { return !qLive(i.State) && now - (i.DoneAt ? i.DoneAt : i.At) >= kQueueDayMs; });
  // The oldest finished items beyond the limit, in list order.
  std::size_t excess = items_.size() > kQueueMaxItems ? items_.size() - kQueueMaxItems : 0;
  // Live items are skipped, so the list can stay above the limit when too few finished ones are
  // left to remove.
  for (auto it = items_.begin(); excess > 0 && it != items_.end();) {
    if (qLive(it->State)) {
      ++it;
    } else {
      it = items_.erase(it);
      --excess;
    }
  }
  return before - items_.size();
}

int DropQueue::Retarget(std::string_view from, std::string_view to, std::string_view toName, QBrowser browser) {
  std::lock_guard lock(mu_);
  if (to.empty() || to.size() > kQueueMaxTextBytes) return 0;
  int moved = 0;
  for (auto& i : items_) {
    // An item being sent keeps its target because its transfer is already under way, and a
    // declined one also stays where it is.
    if (i.To != from || (i.State != "waiting" && i.State != "failed")) continue;
    i.To = std::string(to);
    if (!toName.empty()) i.ToName = clip(toName, kQueueMaxTextBytes);
    if (browser != QBrowser::Leave) i.Browser = browser == QBrowser::Yes;
    // The signature includes the target, so it must follow the change or a repeated drop to the
    // new target would not be recognised.
    i.Sig = qSig(i.To, i.Srcs);
    // The pause was earned by failures with the old target, so a waiting item may go to the new
    // one at once.
    i.NextAt = 0;
    ++moved;
  }
  return moved;
}

// An empty `to` counts the items for every target. Failed and declined items are left out, since
// they do not go on by themselves.
int DropQueue::Pending(std::string_view to) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(items_.begin(), items_.end(), [&](const QItem& i) {
    return (i.State == "waiting" || i.State == "sending") && (to.empty() || i.To == to);
  }));
}

std::vector<QItem> DropQueue::Snapshot() const {
  std::lock_guard lock(mu_);
  return items_;
}

}  // namespace kx
