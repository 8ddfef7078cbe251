// A push's whole sequence: measure the routes, join, offer, wait for the answer, upload,
// and tell the host window at each step. Every request re-reads the app's URL, so a route
// switch applies to the next request.
#include "apps/push.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>

#include "apps/app_client.hpp"
#include "apps/app_join.hpp"
#include "apps/app_known.hpp"
#include "apps/app_watch.hpp"
#include "apps/push_store.hpp"
#include "apps/push_upload.hpp"
#include "apps/route_probe.hpp"
#include "host/activity.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/files.hpp"
#include "queue/queue_host.hpp"
#include "transfer/outbox.hpp"
#include "transfer/settings_written.hpp"

namespace kx {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kOfferTimeout{30000};
constexpr std::chrono::milliseconds kPollEvery{500};
constexpr std::chrono::milliseconds kTickEvery{400};
constexpr int kMaxPolls = 1200;
// While its person decides, the app may restart or its network drop for a moment: polls
// that fail go on this long before the push fails, and an app that comes back without
// the offer (it was not answered yet, so not stored) is offered it again, a few times.
constexpr std::chrono::seconds kUnreachableFor{30};
constexpr int kMaxReoffers = 3;
// How often stored pushes are looked at for one whose app is back.
constexpr std::chrono::milliseconds kResumeEvery{2000};
// An away push waits at least this long before it is tried again, even when its app looks
// connected: the app's watch may not have noticed yet that it is gone.
constexpr std::int64_t kAwayPauseMs = 5000;

bool isEnd(std::string_view state) {
  return state == "done" || state == "declined" || state == "failed" || state == "pin";
}

// Keeps report `m` of a push for a window that connects later (pushReportsForWindowL):
// the files offered apart, since only "waiting" carries them. mu held.
void rememberReportL(PushState& push, json::Value m, bool ended, bool heard) {
  if (const json::Value* meta = m.find("meta")) {
    push.offered = json::Value::object();
    push.offered.set("meta", *meta);
    if (const json::Value* paths = m.find("paths")) push.offered.set("paths", *paths);
    eraseMember(m, "meta");
    eraseMember(m, "paths");
  }
  push.last = std::move(m);
  push.endUnheard = ended && !heard;
  if (ended && heard) push.offered = json::Value();
}

// Tells the host windows that push `tid`, which is not running, was cancelled. mu held.
void reportCancelledL(Host& h, const std::string& tid) {
  auto it = h.pushes.find(tid);
  if (it == h.pushes.end() || !it->second->last.isObject()) return;
  json::Value m = it->second->last;
  m.set("state", "failed");
  m.set("error", std::string(kCancelledErr));
  const bool heard = h.sendHost(m);
  rememberReportL(*it->second, std::move(m), true, heard);
}

// The name an app that is not live now was last known by, or its id: a push stored by an
// earlier start is shown before its app is back.
std::string rememberedNameL(const Host& h, const std::string& appId) {
  const auto known = knownOfL(h, appId);
  return known && !known->Name.empty() ? known->Name : appId;
}

// What every report of one push carries, and the report itself.
struct Reporter {
  Host& h;
  std::string appId;
  std::string tid;
  std::shared_ptr<PushState> state;
  std::int64_t total = 0;
  std::size_t files = 0;

  // Counts the files and bytes of `list`.
  void count(const std::vector<LocalFile>& list) {
    for (const auto& f : list) {
      total += f.Size;
      files += f.isBundle() ? f.Bundle.size() : 1;
    }
  }

  // {"type": "push", ...} with `extra` merged in; mu held.
  json::Value messageL(std::string_view state, json::Value extra) const {
    json::Value m = json::Value::object();
    m.set("type", "push");
    m.set("tid", tid);
    m.set("to", appId);
    auto it = h.apps.find(appId);
    m.set("toName", it != h.apps.end() ? it->second.Name : rememberedNameL(h, appId));
    m.set("state", state);
    m.set("total", static_cast<long long>(total));
    m.set("files", static_cast<unsigned long long>(files));
    m.set("route", it == h.apps.end() ? std::string() : it->second.Route);
    if (extra.isObject())
      for (auto& [k, v] : extra.obj()) m.set(k, v);
    return m;
  }

  // Sends the report to the host windows and keeps it for windows that connect later; mu held.
  void reportL(std::string_view state, json::Value extra = json::Value::object()) const {
    json::Value m = messageL(state, std::move(extra));
    const bool heard = h.sendHost(m);
    rememberReportL(*this->state, std::move(m), isEnd(state), heard);
    // Ended, however: nothing to resume at the next start. A "pin" push starts again,
    // and is stored again, once the PIN is typed. One cut short by this host's stop
    // (it fails as "cancelled") stays, to resume at the next start.
    if (isEnd(state) && !h.stopping()) forgetPushL(h, tid);
  }

  void report(std::string_view state, json::Value extra = json::Value::object()) const {
    std::lock_guard lock(h.mu);
    reportL(state, std::move(extra));
  }
  void failed(const std::string& error, std::optional<std::int64_t> sent = std::nullopt) const {
    json::Value extra = json::Value::object();
    extra.set("error", error);
    if (sent) extra.set("sent", static_cast<long long>(*sent));
    report("failed", std::move(extra));
  }
};

json::Value progress(std::int64_t sent, Clock::time_point since) {
  json::Value v = json::Value::object();
  v.set("sent", static_cast<long long>(sent));
  v.set("ms",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count()));
  return v;
}

// Shared by the upload and its ticker; `ended` is read and written under the host mutex,
// so that no "sending" follows the final report.
struct Sending {
  std::shared_ptr<std::atomic<std::int64_t>> sent = std::make_shared<std::atomic<std::int64_t>>(0);
  Clock::time_point accepted = Clock::now();
  bool ended = false;
};

// The reporter is its own copy: the ticker may wake once more after the push has ended.
asio::awaitable<void> ticker(Reporter r, std::shared_ptr<Sending> s) {
  while (co_await r.h.pause(kTickEvery)) {
    std::lock_guard lock(r.h.mu);
    if (s->ended) break;
    r.reportL("sending", progress(s->sent->load(), s->accepted));
  }
}

bool wantsProbeL(const Host& h, const std::string& appId) {
  auto it = h.apps.find(appId);
  if (it == h.apps.end()) return false;
  const App& a = it->second;
  return a.urls.size() >= 2 && std::find(a.Caps.begin(), a.Caps.end(), "route") != a.Caps.end();
}

json::Value offeredFiles(const std::vector<LocalFile>& files) {
  std::vector<FileMeta> metas;
  metas.reserve(files.size());
  for (const auto& f : files) metas.push_back(metaOf(f));
  return filesToJson(metas);
}

json::Value localPaths(const std::vector<LocalFile>& files) {
  json::Value paths = json::Value::array();
  for (const auto& f : files) paths.push(f.isBundle() ? (f.Paths.empty() ? "" : f.Paths.front()) : f.Path);
  return paths;
}

// Whether the app answers at its current address with its own id.
asio::awaitable<bool> appAnswers(Host& h, const std::string& appId) {
  std::string url;
  {
    std::lock_guard lock(h.mu);
    if (auto it = h.apps.find(appId); it != h.apps.end()) url = it->second.URL;
  }
  if (url.empty()) co_return false;
  auto info = co_await getJSON(h, url + "/api/info", kWatchInfoTimeout);
  co_return info.has_value() && json::jsString(info->find("id")) == appId;
}

// A push that broke off with `error`: when its app no longer answers, it is "away" and
// stays stored, to go on once the app is back; otherwise it failed.
asio::awaitable<void> failedOrAway(const Reporter& r, const std::string& error, std::int64_t sent) {
  // The queue's own attempts fail: the queue tries them again by its own rules.
  bool known = false;
  {
    std::lock_guard lock(r.h.mu);
    known = r.h.apps.contains(r.appId) && !qOwnsTidL(r.h, r.tid);
  }
  if (known && !r.state->cancelled.load() && !r.h.stopping() && !co_await appAnswers(r.h, r.appId)) {
    std::lock_guard lock(r.h.mu);
    r.state->resumeAfter = nowMs() + kAwayPauseMs;
    json::Value extra = json::Value::object();
    extra.set("error", error);
    extra.set("sent", static_cast<long long>(sent));
    r.reportL("away", std::move(extra));
    r.h.log("push away", r.tid, error);
    co_return;
  }
  r.failed(r.state->cancelled.load() ? std::string(kCancelledErr) : error, sent);
}

// How the offer ended before any upload.
enum class Answer { accepted, declined, failed, stopped };

// `offerBody` is the offer as first posted, for an app that lost it.
asio::awaitable<Answer> awaitAnswer(const Reporter& r, const std::string& pin, const std::string& offerBody) {
  const PushState& state = *r.state;
  std::optional<Clock::time_point> unreachableSince;
  int reoffers = 0;
  for (int polls = 1;; ++polls) {
    auto reply = co_await tokenReq(r.h, r.appId, pin, "GET", "/api/offer/" + r.tid, std::nullopt, kOfferTimeout);
    // An app too busy to answer (past its connection caps, or still starting), or one that
    // still refuses this host's token after fresh joins (joins running side by side undo
    // each other for a moment), has not declined anything: that is waited out like an
    // app out of reach.
    const bool busy = reply && (reply->status >= 500 || reply->status == 429 || reply->status == 401);
    if (!reply || busy) {
      if (!unreachableSince) unreachableSince = Clock::now();
      if (Clock::now() - *unreachableSince >= kUnreachableFor || state.cancelled.load()) {
        co_await failedOrAway(r, busy ? "offer status " + std::to_string(reply->status) : reply.error(), 0);
        co_return Answer::failed;
      }
      if (!co_await r.h.pause(kPollEvery)) co_return Answer::stopped;
      continue;
    }
    unreachableSince.reset();
    const std::string s = reply->obj ? json::jsString(reply->obj->find("state")) : std::string();
    if (s == "accepted") co_return Answer::accepted;
    if (s == "unknown" && reply->status == 404 && reoffers < kMaxReoffers && !state.cancelled.load()) {
      ++reoffers;
      auto again = co_await tokenReq(r.h, r.appId, pin, "POST", "/api/offer", offerBody, kOfferTimeout);
      if (again && again->status == 200) r.h.log("push offered again", r.tid, "(the app had lost it)");
      continue;
    }
    if (s == "declined" || s == "cancelled" || reply->status >= 400) {
      r.h.log("push declined", r.tid, reply->status, s);
      r.report("declined");
      co_return Answer::declined;
    }
    if (state.cancelled.load()) {
      r.failed(std::string(kCancelledErr), 0);
      co_return Answer::failed;
    }
    if (polls > kMaxPolls) {
      r.failed("no answer", 0);
      co_return Answer::failed;
    }
    if (!co_await r.h.pause(kPollEvery)) co_return Answer::stopped;
  }
}

// Ends the push's time in progress however it leaves pushToApp.
struct Running {
  std::shared_ptr<PushState> state;
  ~Running() { state->running.store(false); }
};

}  // namespace

asio::awaitable<void> pushToApp(Host& h, std::string appId, std::string tid, std::vector<LocalFile> files,
                                std::string pin, int depth, bool resume, std::uint64_t storedAs) {
  std::shared_ptr<PushState> state;
  std::string joinPin = pin;
  bool probe = false;
  {
    std::lock_guard lock(h.mu);
    // A resumed push finds the state its resumer put in place (so that it is not resumed
    // twice); a fresh one, or one after an ended run, gets its own.
    auto& slot = h.pushes[tid];
    if (!slot || !slot->running.load()) slot = std::make_shared<PushState>();
    state = slot;
    auto it = h.apps.find(appId);
    if (joinPin.empty() && it != h.apps.end()) joinPin = it->second.Pin;
    probe = wantsProbeL(h, appId);
  }
  Running running{state};
  Reporter r{h, appId, tid, state};
  r.count(files);

  if (probe) {
    if (auto best = co_await probeRoutes(h, appId)) {
      std::lock_guard lock(h.mu);
      auto it = h.apps.find(appId);
      h.log("route", it == h.apps.end() ? appId : it->second.Name, best->Kind, best->URL);
    }
  }

  auto token = co_await appJoin(h, appId, joinPin);
  if (!token) {
    if (token.error() == kPinErr) {
      json::Value extra = json::Value::object();
      extra.set("error", std::string(kPinErr));
      r.report("pin", std::move(extra));
    } else {
      co_await failedOrAway(r, token.error(), 0);
    }
    co_return;
  }

  json::Value offer = json::Value::object();
  offer.set("tid", tid);
  offer.set("files", offeredFiles(files));
  const std::string offerBody = json::marshal(offer);
  // A resumed push was offered before (by an earlier run of this host, or before its app
  // went away): the app is asked where it stands (and offered it again only if it lost it).
  if (!resume) {
    // The push must be on the disk before the app may take it: one lost to a crash now
    // would leave the app holding an offer nobody resumes.
    if (storedAs) co_await settingsWritten(h, storedAs);
    std::string url;
    {
      std::lock_guard lock(h.mu);
      if (auto it = h.apps.find(appId); it != h.apps.end()) url = it->second.URL;
    }
    std::vector<Header> headers{{"Content-Type", "application/json"}, {"X-KX-Token", *token}};
    auto offered = co_await req(h, "POST", url + "/api/offer", offerBody, std::move(headers), kOfferTimeout);
    // A cut connection says nothing of whether the app took the offer: the polls below find
    // out, offer it again if the app does not know it, and fail once it stays unreachable.
    if (!offered) {
      h.log("push offer not confirmed", tid, offered.error());
    } else if (offered->status == 401 && depth < kRejoins) {
      {
        std::lock_guard lock(h.mu);
        forgetRefusedTokenL(h, appId, *token);
      }
      co_await pushToApp(h, std::move(appId), std::move(tid), std::move(files), std::move(pin), depth + 1, false);
      co_return;
    }
  }
  {
    json::Value extra = json::Value::object();
    extra.set("meta", offer.find("files") ? *offer.find("files") : json::Value::array());
    extra.set("paths", localPaths(files));
    r.report("waiting", std::move(extra));
  }

  // An app that refuses the parts as not accepted has lost the push since it took it: asked
  // where the push stands, it is offered it again and takes it up (a few times at most).
  for (int reasks = 0;; ++reasks) {
    if (co_await awaitAnswer(r, pin, offerBody) != Answer::accepted) co_return;

    auto sending = std::make_shared<Sending>();
    r.report("sending");
    asio::co_spawn(h.io(), ticker(r, sending), asio::detached);
    PushUpload upload{h, appId, tid, pin, state, sending->sent, [&r, sending] {
                        json::Value extra = progress(sending->sent->load(), sending->accepted);
                        extra.set("routeSwitch", true);
                        r.report("sending", std::move(extra));
                      }};
    std::optional<std::string> error;
    for (std::size_t i = 0; i < files.size() && !error; ++i) {
      auto done = co_await uploadFile(upload, files[i], i);
      if (!done) error = done.error();
    }

    {
      std::lock_guard lock(h.mu);
      sending->ended = true;
      if (!error) {
        r.reportL("done", progress(r.total, sending->accepted));
        co_return;
      }
    }
    if (*error == kPartsRefusedErr && reasks < kMaxReoffers && !state->cancelled.load()) {
      h.log("push asked again", tid, "(the app refused its parts)");
      r.report("waiting");
      continue;
    }
    co_await failedOrAway(r, *error, sending->sent->load());
    co_return;
  }
}

namespace {

// Runs pushToApp in the background, posted so that it never starts on a thread that may
// hold the host mutex.
void spawnPush(Host& h, std::string appId, std::string tid, std::vector<LocalFile> files, std::string pin, bool resume,
               std::uint64_t storedAs = 0) {
  asio::post(h.io(), [&h, appId = std::move(appId), tid = std::move(tid), pin = std::move(pin),
                      files = std::move(files), resume, storedAs]() mutable {
    asio::co_spawn(h.io(), pushToApp(h, appId, tid, std::move(files), pin, 0, resume, storedAs),
                   [&h, tid](const std::exception_ptr& e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       h.log("push error", tid, ex.what());
                     }
                     // Not resumed: it would only meet the same fault again.
                     std::lock_guard lock(h.mu);
                     forgetPushL(h, tid);
                   });
  });
}

// Starts every stored push whose app is connected and that is not running.
void resumeStoredPushes(Host& h) {
  std::vector<StoredPush> due;
  {
    std::lock_guard lock(h.mu);
    due = resumablePushesL(h);
    for (const auto& p : due) {
      h.pushes[p.tid] = std::make_shared<PushState>();
      h.outbox[p.tid] = p.files;  // a PIN typed later restarts the push from here
    }
  }
  for (auto& p : due) {
    h.log("push resumed", p.tid);
    spawnPush(h, std::move(p.appId), std::move(p.tid), std::move(p.files), "", true);
  }
}

}  // namespace

std::expected<void, std::string> startPushToApp(Host& h, const std::string& appId, const std::string& tid,
                                                const std::string& pin, bool resume) {
  std::vector<LocalFile> files;
  std::uint64_t storedAs = 0;
  {
    std::lock_guard lock(h.mu);
    if (!h.apps.contains(appId)) return std::unexpected("no such app");
    auto list = h.outbox.find(tid);
    if (list == h.outbox.end() || list->second.empty()) return std::unexpected("no files");
    files = list->second;
    // A drop of the queue is not stored: after a crash the queue sends it again itself,
    // and a stored push resumed beside that would deliver it twice.
    if (!qOwnsTidL(h, tid)) storedAs = storePushL(h, tid, appId, files);
  }
  spawnPush(h, appId, tid, std::move(files), pin, resume, storedAs);
  return {};
}

void adoptStoredPushesL(Host& h) {
  if (!h.cfg.Pushes.isObject()) return;
  for (const auto& [tid, record] : h.cfg.Pushes.obj()) {
    if (h.pushes.contains(tid)) continue;
    auto stored = storedPushFromJson(tid, record);
    if (!stored) continue;
    auto state = std::make_shared<PushState>();
    state->running = false;
    Reporter r{h, stored->appId, tid, state};
    r.count(stored->files);
    json::Value extra = json::Value::object();
    extra.set("sent", 0);
    extra.set("meta", offeredFiles(stored->files));
    extra.set("paths", localPaths(stored->files));
    rememberReportL(*state, r.messageL("away", std::move(extra)), false, false);
    h.pushes.emplace(tid, std::move(state));
  }
}

void resumePushesLoop(Host& h) {
  asio::co_spawn(
      h.io(),
      [&h]() -> asio::awaitable<void> {
        while (co_await h.pause(kResumeEvery)) resumeStoredPushes(h);
      },
      asio::detached);
}

int cancelPushesL(Host& h) {
  const auto idle = cancelStoredPushesL(h);
  for (const auto& tid : idle) reportCancelledL(h, tid);
  int count = static_cast<int>(idle.size());
  for (auto& [tid, push] : h.pushes)
    if (push->running.load() && !push->cancelled.exchange(true)) ++count;
  return count;
}

bool cancelPushL(Host& h, const std::string& appId, const std::string& tid) {
  auto it = h.pushes.find(tid);
  if (it != h.pushes.end() && it->second->running.load()) {
    const json::Value& last = it->second->last;
    if (last.isObject() && json::jsString(last.find("to")) != appId) return false;
    it->second->cancelled.store(true);
    return true;
  }
  const json::Value* stored = h.cfg.Pushes.isObject() ? h.cfg.Pushes.find(tid) : nullptr;
  if (!stored || !stored->isObject() || json::stringMember(*stored, "to") != appId) return false;
  forgetPushL(h, tid);
  reportCancelledL(h, tid);
  return true;
}

std::vector<json::Value> pushReportsForWindowL(Host& h) {
  std::vector<json::Value> out;
  for (auto& [tid, push] : h.pushes) {
    if (!push->last.isObject()) continue;
    // An away push shows while it is stored (the limit on stored pushes may drop it).
    const bool away =
        json::jsString(push->last.find("state")) == "away" && h.cfg.Pushes.isObject() && h.cfg.Pushes.find(tid);
    if (!push->running.load() && !away && !push->endUnheard) continue;
    json::Value m = push->last;
    if (push->offered.isObject())
      for (const auto& [k, v] : push->offered.obj()) m.set(k, v);
    out.push_back(std::move(m));
    if (push->endUnheard) {
      push->endUnheard = false;
      push->offered = json::Value();
    }
  }
  return out;
}

}  // namespace kx
