// The Drop Queue's attempts: the 2 s tick that expires items, fails stalled attempts and
// starts the items whose device is back; following each attempt through the messages the
// host sends its own window; looking for remembered apps that are away.
//
// Two ticks may run at once (the loop's and one asked for by "retry") and both may choose
// the same item. Only one starts it: DropQueue::Start moves a "waiting" item to "sending"
// under the host mutex and answers none to the second caller, which then leaves it alone.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>

#include "apps/app_known.hpp"
#include "apps/app_watch.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/background.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"
#include "queue/queue_host.hpp"
#include "transfer/outbox.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

// A transfer id read back from the queue file that can go into a request's path again:
// what this host makes (rid) and apps accept, 1 to 64 letters, digits, "_" or "-".
bool tidShaped(std::string_view tid) {
  return !tid.empty() && tid.size() <= 64 && std::all_of(tid.begin(), tid.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// The bytes an attempt reports as sent: a JSON number, anything else 0.
std::int64_t sentOf(const json::Value& message) {
  const json::Value* sent = message.find("sent");
  return sent && sent->isNumber() ? json::jsInt(sent) : 0;
}

void progressL(Host& h, const QItem& item, const json::Value& message) {
  h.qs->Q.Progress(item.Qid, sentOf(message));
  const std::int64_t now = nowMs();
  if (now - h.qs->pushAt > kQueueProgressMs) {
    h.qs->pushAt = now;
    qPushL(h);
  }
}

void notifyL(Host& h, const std::string& event, const QItem& item) {
  if (!h.qs->OnQueue) return;
  inBackground([fn = h.qs->OnQueue, event, name = item.ToName] { fn(event, name); });
}

}  // namespace

void qEndL(Host& h, const QItem& item, const std::string& outcome, const std::string& message) {
  h.qs->tids.erase(item.Tid);
  auto ended = h.qs->Q.Result(item.Qid, outcome, message);
  if (!ended) return;
  qChangedL(h);
  h.broadcastPeers();
  if (ended->State == "delivered") {
    h.log("queue: delivered", ended->Qid, "to", ended->ToName);
    json::Value done = json::Value::object();
    done.set("type", "queue-done");
    done.set("qid", ended->Qid);
    done.set("to", ended->To);
    done.set("toName", ended->ToName);
    done.set("files", ended->Files);
    done.set("total", ended->Total);
    done.set("tid", item.Tid);
    h.sendHost(done);
    notifyL(h, "delivered", *ended);
  } else if (ended->State == "failed") {
    notifyL(h, "failed", *ended);
  }
}

void qHookL(Host& h, const json::Value& message) {
  const std::string tid = json::jsString(message.find("tid"));
  if (tid.empty() || !h.qs->tids.contains(tid)) return;
  auto item = h.qs->Q.ByTid(tid);
  if (!item) return;
  const std::string type = json::jsString(message.find("type"));
  if (type == "push") {
    const std::string state = json::jsString(message.find("state"));
    if (state == "sending") {
      progressL(h, *item, message);
    } else if (state == "done") {
      qEndL(h, *item, "done", "");
    } else if (state == "declined") {
      qEndL(h, *item, "declined", "declined by " + item->ToName);
    } else if (state == "pin") {
      qEndL(h, *item, "fatal", "PIN needed: connect to " + item->ToName + " once with its PIN");
    } else if (state == "failed") {
      std::string error = json::jsString(message.find("error"));
      if (error.empty()) error = "failed";
      qEndL(h, *item, error == "cancelled" ? "fatal" : "failed", error);
    }
  } else if (type == "sent-progress") {
    progressL(h, *item, message);
  } else if (type == "sent-file" && json::truthy(message.find("done"))) {
    qEndL(h, *item, "done", "");
  }
}

void qDeclinedL(Host& h, const std::string& tid, const std::string& name) {
  if (!h.qs->tids.contains(tid)) return;
  if (auto item = h.qs->Q.ByTid(tid)) qEndL(h, *item, "declined", "declined by " + name);
}

void qStart(Host& h, const QItem& item) {
  for (const auto& src : item.Srcs) {
    std::error_code ec;
    if (std::filesystem::exists(sys::fsPath(src.Ref), ec) || ec) continue;
    std::lock_guard lock(h.mu);
    auto now = h.qs->Q.Get(item.Qid);
    if (!now || now->State != "waiting") return;  // another tick has it, or it is gone
    if (h.qs->Q.Result(item.Qid, "fatal", src.Name + " is no longer there")) qChangedL(h);
    return;
  }
  // An attempt to an app that this host's stop interrupted goes on under its transfer id:
  // the app is asked what it already holds, so the file is neither saved twice nor left
  // half-received there. Any other attempt, and a browser's, starts afresh.
  const bool resume = !item.Browser && item.Err == kQueueInterrupted && tidShaped(item.Tid);
  const std::string tid = resume ? item.Tid : rid(16);
  {
    std::lock_guard lock(h.mu);
    if (!h.qs->Q.Start(item.Qid, tid)) return;
    h.qs->tids.insert(tid);
    qChangedL(h);
  }
  h.log("queue: sending", item.Qid, "to", item.ToName, tid);
  std::vector<std::string> paths;
  paths.reserve(item.Srcs.size());
  for (const auto& src : item.Srcs) paths.push_back(src.Ref);
  auto sent = offerNow(h, item.To, paths, tid, resume);
  std::lock_guard lock(h.mu);
  if (!sent) {
    h.qs->tids.erase(tid);
    if (h.qs->Q.Result(item.Qid, "failed", sent.error())) qChangedL(h);
  } else {
    qChangedL(h);
  }
}

void qTick(Host& h) {
  std::vector<QItem> due;
  std::vector<std::string> lookFor;
  {
    std::lock_guard lock(h.mu);
    QueueState& qs = *h.qs;
    const bool expired = !qs.Q.Expire().empty();
    const std::int64_t now = nowMs();
    for (const auto& item : qs.Q.Snapshot()) {
      if (item.State != "sending") continue;
      if (now - item.At > qs.StallMs) qEndL(h, item, "failed", "no answer from " + item.ToName);
      else if (item.Browser && !connectedL(h, item.To)) qEndL(h, item, "failed", item.ToName + " went offline");
    }
    due = qs.Q.Due([&h](const std::string& id) { return qOnlineL(h, id); });
    for (const auto& item : qs.Q.Snapshot()) {
      if (item.State != "waiting" || !knownOfL(h, item.To) || qOnlineL(h, item.To)) continue;
      if (std::find(lookFor.begin(), lookFor.end(), item.To) == lookFor.end()) lookFor.push_back(item.To);
    }
    if (expired) {
      qChangedL(h);
      h.broadcastPeers();
    }
  }
  for (const auto& item : due) qStart(h, item);
  for (const auto& id : lookFor) startProbe(h, id, false);
}

asio::awaitable<void> qProbe(Host& h, std::string id, bool force) {
  std::vector<std::string> urls;
  std::int64_t lastSweep = 0;
  {
    std::lock_guard lock(h.mu);
    if (h.qs->probing.contains(id)) co_return;
    auto known = knownOfL(h, id);
    if (!known) co_return;
    h.qs->probing.insert(id);
    urls = known->URLs.empty() ? std::vector<std::string>{known->URL} : known->URLs;
    if (auto it = h.qs->swept.find(id); it != h.qs->swept.end()) lastSweep = it->second;
  }
  bool found = false;
  for (const auto& url : urls) {
    if (url.empty()) continue;
    found = co_await checkAppAt(h, id, url);
    if (found) break;
  }
  std::lock_guard lock(h.mu);
  const std::int64_t now = nowMs();
  if (!found && (force || now - lastSweep > kQueueSweepMs)) {
    h.qs->swept[id] = now;
    startFindApp(h, id);
  }
  h.qs->probing.erase(id);
}

void startProbe(Host& h, const std::string& id, bool force) {
  if (h.stopping()) return;
  asio::co_spawn(h.io(), qProbe(h, id, force), asio::detached);
}

void Host::queueLoop() {
  asio::co_spawn(
      io(),
      [this]() -> asio::awaitable<void> {
        // Starting attempts walks folders and may wait on the disk, so a tick runs on the
        // background pool; while one still runs, the next is skipped.
        auto busy = std::make_shared<std::atomic<bool>>(false);
        while (co_await pause(std::chrono::milliseconds(kQueueTickMs))) {
          if (busy->exchange(true)) continue;
          inBackground(*this, [busy](Host& h) {
            struct Idle {
              std::atomic<bool>& flag;
              ~Idle() { flag = false; }
            } idle{*busy};
            qTick(h);
          });
        }
      },
      asio::detached);
}

}  // namespace kx
