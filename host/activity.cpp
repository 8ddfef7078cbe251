/*
 * Turns byte counts and progress messages into the tray's figures, and cancels transfers on
 * request. Moved bytes feed a running total, a last-moved time per transfer and the rate samples;
 * progress messages feed a separate map of done and total, which gives the percent. Asking for a
 * report also prunes the record, so it is not a plain read. Host::trackTotals takes no lock,
 * unlike the other Host methods here, so it is for callers that already hold the mutex.
 */
#include "host/activity.hpp"

#include <algorithm>

#include "host/json/coerce.hpp"
#include "host/util/random_id.hpp"
#include "transfer/finished_offers.hpp"
#include "transfer/recv_parts.hpp"

namespace kx {

namespace {

void forget(ActivityRecord& act, const std::string& tid) {
  act.totals.erase(tid);
  act.tids.erase(tid);
}

std::int64_t rateAt(const ActivityRecord& act, std::int64_t now) {
  if (act.samples.size() < 2) return 0;
  const auto& [oldestAt, oldestBytes] = act.samples.front();
  const auto& [newestAt, newestBytes] = act.samples.back();
  if (now - newestAt >= kActiveWindowMs) return 0;
  std::int64_t span = newestAt - oldestAt;
  // Samples taken within the same millisecond would otherwise divide by zero.
  if (span < 1) return 0;
  // Samples hold the running total, so the difference is what moved: from 1,000,000 at 5000 ms to
  // 4,000,000 at 7000 ms gives 3,000,000 * 1000 / 2000 = 1,500,000 bytes per second.
  return (newestBytes - oldestBytes) * 1000 / span;
}

int percentOf(const ActivityRecord& act) {
  // Totals come from peers' file sizes and may be as large as an int64 holds: sum wide.
  __int128 done = 0;
  __int128 total = 0;
  for (const auto& [tid, entry] : act.totals) {
    total += entry.second;
    // Clamped per transfer, so that one reporting too much cannot hide what another still lacks:
    // 150 of 100 beside 0 of 100 gives 50 percent, not 75.
    done += std::clamp<std::int64_t>(entry.first, 0, entry.second);
  }
  if (total < 1) return -1;
  return static_cast<int>(std::min<__int128>(done * 100 / total, 100));
}

json::Value cancelMessage(const std::string& from, const std::string& tid) {
  json::Value data = json::Value::object();
  data.set("kind", "cancel");
  data.set("tid", tid);
  json::Value m = json::Value::object();
  m.set("type", "msg");
  m.set("from", from);
  m.set("data", std::move(data));
  return m;
}

void removeMember(json::Value& object, const std::string& key) {
  if (!object.isObject()) return;
  std::erase_if(object.obj(), [&](const json::Member& m) { return m.first == key; });
}

}  // namespace

void noteActivityAt(ActivityRecord& act, const std::string& tid, std::int64_t n, std::int64_t now) {
  act.bytes += n;
  act.tids[tid] = now;
  act.samples.emplace_back(now, act.bytes);
  while (act.samples.size() > 2 && now - act.samples.front().first > kRateWindowMs) act.samples.pop_front();
}

void trackTotalsOf(ActivityRecord& act, const json::Value& message) {
  const json::Value* tid = message.find("tid");
  const json::Value* total = message.find("total");
  if (!tid || !tid->isString() || tid->str().empty()) return;
  if (!total || !total->isNumber()) return;
  std::int64_t whole = json::jsInt(total);
  if (whole <= 0) return;

  const std::string type = json::jsString(message.find("type"));
  const std::string& id = tid->str();
  if (type == "recv") {
    if (json::truthy(message.find("done"))) {
      // Drops the last-moved time as well, so a finished transfer stops counting as active at once
      // instead of after the four-second window.
      forget(act, id);
    } else {
      act.totals[id] = {json::jsInt(message.find("got")), whole};
    }
  } else if (type == "push") {
    const std::string state = json::jsString(message.find("state"));
    // An away push is still under way: it goes on once its app is back.
    if (state == "sending" || state == "waiting" || state == "away") {
      act.totals[id] = {json::jsInt(message.find("sent")), whole};
    } else {
      forget(act, id);
    }
  }
}

ActivityReport activityAt(ActivityRecord& act, std::int64_t now) {
  ActivityReport r;
  r.bytes = act.bytes;
  r.rate = rateAt(act, now);
  for (auto it = act.tids.begin(); it != act.tids.end();) {
    std::int64_t idle = now - it->second;
    if (idle < kActiveWindowMs) ++r.active;
    // A transfer idle for between 4 and 60 seconds stays in the map but is not counted.
    it = idle > kForgetAfterMs ? act.tids.erase(it) : std::next(it);
  }
  // Progress that stopped moving is stale: a transfer that ended without a final message
  // (its sender vanished) must not keep showing a percent beside zero active transfers.
  if (r.active == 0) act.totals.clear();
  r.percent = percentOf(act);
  return r;
}

void Host::noteActivity(const std::string& tid, std::int64_t n) {
  std::lock_guard lock(mu);
  noteActivityAt(act, tid, n, nowMs());
}

void Host::trackTotals(const json::Value& message) { trackTotalsOf(act, message); }

ActivityReport Host::Activity() {
  std::lock_guard lock(mu);
  return activityAt(act, nowMs());
}

int Host::CancelAll() {
  std::lock_guard lock(mu);
  int count = 0;
  for (auto& [tid, offer] : offers) {
    if (offer.State != "accepted" && offer.State != "pending") continue;
    if (finishedOfferL(*this, offer)) continue;  // every file saved: nothing left to stop
    offer.State = "cancelled";
    // Each side gets the message with the other side as its sender.
    sendTo(offer.From, cancelMessage(offer.To, tid));
    sendTo(offer.To, cancelMessage(offer.From, tid));
    // Takes the offer out of the settings too; the single save after the loop writes this for all
    // cancelled offers.
    removeMember(cfg.Offers, tid);
    releaseReceivesL(*this, offer);
    ++count;
  }
  count += cancelPushesL(*this);
  stopRelaysL(*this);
  // The byte total and the samples stay, so the rate may take up to four seconds to fall to 0.
  act.tids.clear();
  act.totals.clear();
  saveCfg();
  return count;
}

}  // namespace kx
