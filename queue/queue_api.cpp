// /api/queue: the host window reads the Drop Queue and changes it here (clear finished
// items, retry, cancel, forget a device, the waiting time). The router lets only the host
// window in.
#include "apps/app_known.hpp"
#include "apps/push.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"
#include "host/signal/background.hpp"
#include "queue/queue_host.hpp"

namespace kx {

namespace {

// Stops the attempt of a "sending" item: the push stops at its next check, and a browser
// that has the offer hears that it is withdrawn.
void stopAttemptL(Host& h, const std::string& tid) {
  // From here qOwnsTidL answers false for this transfer id, whether or not a push or an offer is
  // found below.
  h.qs->tids.erase(tid);
  if (auto push = h.pushes.find(tid); push != h.pushes.end()) push->second->cancelled = true;
  auto offer = h.offers.find(tid);
  // An offer in a state other than "pending" or "accepted" keeps that state, and nothing is sent
  // to its target.
  if (offer == h.offers.end() || (offer->second.State != "pending" && offer->second.State != "accepted")) return;
  offer->second.State = "cancelled";
  json::Value data = json::Value::object();
  data.set("kind", "cancel");
  data.set("tid", tid);
  json::Value msg = json::Value::object();
  msg.set("type", "msg");
  msg.set("from", h.cfg.ID);
  msg.set("data", std::move(data));
  h.sendTo(offer->second.To, msg);
}

void cancelL(Host& h, const std::string& qid) {
  auto item = h.qs->Q.Get(qid);
  if (!item) return;
  // The attempt is stopped before Cancel removes the item; `item` is a copy, so its Tid can still
  // be read here.
  if (item->State == "sending" && !item->Tid.empty()) stopAttemptL(h, item->Tid);
  h.qs->Q.Cancel(qid);
  qChangedL(h);
  h.broadcastPeers();
}

void forgetL(Host& h, const std::string& id) {
  // Nothing is forgotten for an empty id, this host's own id, or a device that is connected as a
  // browser or as an app.
  if (id.empty() || id == h.cfg.ID || connectedL(h, id)) return;
  if (auto live = h.apps.find(id); live != h.apps.end() && live->second.State == "connected") return;
  // Snapshot returns copies, so Cancel can remove items while the loop runs. An item being sent
  // stays, and its attempt goes on.
  for (const auto& item : h.qs->Q.Snapshot())
    if (item.To == id && item.State != "sending") h.qs->Q.Cancel(item.Qid);
  if (h.cfg.Known.isObject()) std::erase_if(h.cfg.Known.obj(), [&](const json::Member& m) { return m.first == id; });
  h.apps.erase(id);
  h.tokens.erase(id);
  std::erase(h.appOrder, id);
  h.qs->recent.erase(id);
  std::erase(h.qs->order, id);
  h.saveCfg();
  qChangedL(h);
  h.broadcastPeers();
}

}  // namespace

json::Value qInfoL(const Host& h) {
  json::Array apps;
  for (const auto& id : h.appOrder) {
    auto it = h.apps.find(id);
    if (it == h.apps.end()) continue;
    json::Value a = json::Value::object();
    a.set("id", id);
    a.set("name", it->second.Name);
    a.set("state", it->second.State);
    apps.push_back(std::move(a));
  }
  json::Value info = json::Value::object();
  info.set("items", h.qs->Q.View());
  info.set("ttlDays", h.qs->Q.ttlDays());
  info.set("offline", offlineListL(h));
  info.set("apps", json::Value(std::move(apps)));
  return info;
}

// Takes h.mu itself, so the caller must not hold it. An unknown `op` changes nothing.
void qOp(Host& h, const json::Value& body) {
  const std::string op = json::jsString(body.find("op"));
  bool tickNow = false;
  {
    std::lock_guard lock(h.mu);
    if (op == "clear") {
      h.qs->Q.ClearDone();
      qChangedL(h);
    } else if (op == "retry") {
      if (h.qs->Q.Retry(json::jsString(body.find("qid")))) {
        qChangedL(h);
        tickNow = true;
      }
    } else if (op == "cancel") {
      cancelL(h, json::jsString(body.find("qid")));
    } else if (op == "forget") {
      forgetL(h, json::jsString(body.find("id")));
    } else if (op == "ttl") {
      const json::Value* days = body.find("days");
      // Missing or null `days` restores the default of 7, while a negative number is stored as 0.
      // When the stored state stays the same, for example 7 sent while 7 is set, only qPushL runs.
      if (h.qs->Q.SetTtl(!days || days->isNull() ? kQueueTtlDays : json::jsFloat(days))) qChangedL(h);
      else qPushL(h);
    }
  }
  // Started after the lock's scope has closed, and only when Retry really put an item back to
  // "waiting".
  if (tickNow) inBackground(h, qTick);
}

Task apiQueue(Host& h, http::Exchange& ex, const Dev&) {
  if (ex.request().method == "POST") {
    auto body = co_await readBody(ex, kSmallJsonBody);
    if (!body) {
      co_await writeError(ex, 400, body.error());
      co_return;
    }
    // qOp has released h.mu when it returns, so the reply shows the queue as it stands at the
    // second lock, including what other threads changed in between.
    qOp(h, *body);
  }
  // The reply is built under the lock but written after it, because a mutex must not stay held
  // across a co_await: the coroutine may resume on another thread, and a slow client would block
  // the host.
  json::Value info;
  {
    std::lock_guard lock(h.mu);
    info = qInfoL(h);
  }
  co_await writeJSON(ex, 200, info);
}

}  // namespace kx
