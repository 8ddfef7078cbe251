/*
 * Moves clips between this PC and its peers. An arriving clip is checked against the sharing list
 * under the host mutex, written to the clipboard on the pool, then noted and announced under the
 * mutex again. An outgoing clip goes through clipOut, which picks app or device by id: an app gets
 * an HTTP post after a join, a device a sealed envelope over its sockets. A broadcast takes a
 * snapshot of the targets and sends to one after another. The applied text and write counter
 * shared with the clipboard watcher keep an arrived clip from being taken for a new copy.
 */
#include "clip/clip_host.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "apps/app_join.hpp"
#include "clip/clip_history.hpp"
#include "clip/clip_text.hpp"
#include "host/access/trust.hpp"
#include "host/host.hpp"
#include "host/signal/files.hpp"
#include "host/signal/offers.hpp"
#include "host/signal/on_pool.hpp"
#include "host/signal/texts.hpp"
#include "host/util/random_id.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kClipTimeout{15000};
constexpr std::string_view kNoKey = "That device has no encryption key (old version?). Clip not sent.";
constexpr std::string_view kOldPeer = " runs an older Tavrin without clipboard sharing";

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// One write into the clipboard at a time, in the order their texts became the watcher's
// "applied": the text the clipboard ends with is the one the echo filter knows.
std::mutex& clipboardWrites() {
  static std::mutex writes;
  return writes;
}

// Writes an arrived clip into the clipboard (on the background pool). The watcher marks
// the write as under way, so that a read overlapping it is not taken for a copy.
std::expected<void, std::string> applyClip(Host& h, const std::string& text) {
  // Taken before the host mutex and held over the whole write, while the host mutex is held only
  // for the two short updates. A slow clipboard thus delays other clipboard writes but not the
  // rest of the host.
  std::lock_guard writing(clipboardWrites());
  {
    std::lock_guard lock(h.mu);
    // Set before the write, so the filter already knows the text when the watcher next sees it on
    // the clipboard.
    h.clipW.setApplied(text);
    ++h.clipW.writes;
  }
  auto written = h.o.Clip->Write(text);
  std::lock_guard lock(h.mu);
  // Counted for a failed write too: the counter goes from 4 to 5 before the write and to 6 here.
  // Left odd, it would make the watcher skip every later tick.
  ++h.clipW.writes;
  return written;
}

}  // namespace

void clipNoteL(Host& h, json::Value entry) {
  h.cfg.Clips = clipHistAdd(h.cfg.Clips, std::move(entry), kMaxClipHistory);
  h.saveCfg();
  json::Value m = json::Value::object();
  m.set("type", "clips");
  m.set("clips", h.cfg.Clips);
  h.sendHost(m);
}

bool clipSharedByL(const Host& h, const Dev& device) {
  if (!has(h.cfg.ClipShare, device.ID)) return false;
  const std::string* trustedKey = trustedKeyL(h, device.ID);
  // An id without a trusted key passes on the sharing switch alone; with one, this record's key
  // must equal it, so another record that merely carries the same id is turned down.
  return !trustedKey || *trustedKey == device.Pub;
}

asio::awaitable<bool> clipIn(Host& h, Dev from, std::string fromName, std::string text) {
  text = cutCodePoints(text, kMaxClipChars);
  bool apply = false;
  {
    std::lock_guard lock(h.mu);
    apply = h.o.Clip && clipSharedByL(h, from);
  }
  bool applied = false;
  if (apply) {
    std::expected<void, std::string> written;
    co_await onPool(h, [&](Host& host) { written = applyClip(host, text); });
    applied = written.has_value();
    if (!applied) h.log("clipboard write", written.error());
  }
  // The mutex is taken afresh, as it must not be held across the wait above. A clip that was not
  // written still gets its entry and message, with "applied" false.
  std::lock_guard lock(h.mu);
  std::string id = rid(12);
  json::Value entry = json::Value::object();
  entry.set("id", id);
  entry.set("text", text);
  entry.set("dir", "in");
  entry.set("peer", from.ID);
  entry.set("peerName", fromName);
  entry.set("at", nowMs());
  entry.set("applied", applied);
  clipNoteL(h, std::move(entry));
  json::Value data = json::Value::object();
  data.set("kind", "clip");
  data.set("text", text);
  data.set("e2e", true);
  data.set("applied", applied);
  data.set("cid", id);
  json::Value m = json::Value::object();
  m.set("type", "msg");
  m.set("from", from.ID);
  m.set("fromName", fromName);
  m.set("data", std::move(data));
  h.sendHost(m);
  co_return applied;
}

void startClipIn(Host& h, const Dev& from, const std::string& fromName, const std::string& text) {
  // The lambda captures nothing and gets its values as parameters: those are copied into the
  // coroutine's frame, while captures would die with the temporary lambda. The caller's references
  // need not outlive this call.
  startOnLoop(h, [](Host& host, Dev dev, std::string name, std::string clip) -> asio::awaitable<void> {
    co_await clipIn(host, std::move(dev), std::move(name), std::move(clip));
  }(h, from, fromName, text));
}

asio::awaitable<std::expected<void, std::string>> pushClip(Host& h, std::string appId, std::string text) {
  // The join comes first: it may be what tells this host the app's key.
  auto token = co_await appJoin(h, appId, "");
  if (!token) co_return std::unexpected(token.error());
  std::string name;
  json::Value body = json::Value::object();
  {
    std::lock_guard lock(h.mu);
    // Looked up only now, since the app list can change while the join is awaited.
    auto it = h.apps.find(appId);
    if (it == h.apps.end()) co_return std::unexpected(std::string("no such app"));
    name = it->second.Name;
    auto sealed = sealForDevice(h, appId, it->second.Pub, text);
    if (!sealed) co_return std::unexpected(sealed.error().message);
    body.set("enc", encToJson(*sealed));
  }
  auto reply = co_await tokenReq(h, appId, "", "POST", "/api/clip", json::marshal(body), kClipTimeout);
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->status != 200) co_return std::unexpected(name + ": clip not accepted");
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> clipOut(Host& h, std::string to, std::string text) {
  text = cutCodePoints(text, kMaxClipChars);
  // A unique_lock, because the app branch has to release it before pushClip, which locks the same
  // mutex. The device branch awaits nothing and keeps it to the end, so its pointer into the
  // device map stays valid.
  std::unique_lock lock(h.mu);
  if (auto app = h.apps.find(to); app != h.apps.end()) {
    bool clips = has(app->second.Caps, "clip");
    std::string name = app->second.Name;
    lock.unlock();
    if (!clips) co_return std::unexpected(name + std::string(kOldPeer));
    co_return co_await pushClip(h, std::move(to), std::move(text));
  }
  const Dev* device = nullptr;
  for (const auto& [token, d] : h.devices)
    if (d.ID == to && (!device || (device->socks.empty() && !d.socks.empty()))) device = &d;
  if (!device || device->Pub.empty()) co_return std::unexpected(std::string(kNoKey));
  if (!has(device->Caps, "clip")) co_return std::unexpected(device->Name + std::string(kOldPeer));
  auto sealed = sealForDevice(h, to, device->Pub, text);
  if (!sealed) co_return std::unexpected(sealed.error().message);
  json::Value data = json::Value::object();
  data.set("kind", "clip");
  data.set("to", to);
  data.set("enc", encToJson(*sealed));
  // For a device, success means the envelope was handed over for sending; no answer is awaited,
  // unlike the app's 200.
  h.sendTo(to, envelopeFromHostL(h, std::move(data)));
  co_return std::expected<void, std::string>{};
}

std::vector<ClipTarget> clipTargetsL(const Host& h) {
  std::vector<ClipTarget> targets;
  std::set<std::string> seen;
  for (const auto& [token, d] : h.devices) {
    if (d.IsHost || d.socks.empty() || d.Pub.empty() || seen.count(d.ID)) continue;
    if (!has(h.cfg.ClipShare, d.ID) || !trustedSenderL(h, d) || !has(d.Caps, "clip")) continue;
    // Marked only after all tests passed, so a record that fails them does not hide a later one
    // with the same id that qualifies.
    seen.insert(d.ID);
    targets.push_back({d.ID, d.Name});
  }
  for (const auto& id : h.appOrder) {
    auto it = h.apps.find(id);
    if (it == h.apps.end() || seen.count(id)) continue;
    const App& app = it->second;
    if (!has(h.cfg.ClipShare, id) || app.State == "offline" || !has(app.Caps, "clip") || app.Pub.empty()) continue;
    seen.insert(id);
    targets.push_back({id, app.Name});
  }
  return targets;
}

asio::awaitable<int> clipBroadcast(Host& h, std::string text, bool autoShare) {
  if (trimSpace(text).empty()) co_return 0;
  text = cutCodePoints(text, kMaxClipChars);
  std::vector<ClipTarget> targets;
  {
    std::lock_guard lock(h.mu);
    targets = clipTargetsL(h);
  }
  int sent = 0;
  for (const auto& target : targets) {
    // Each send looks its target up again, so one that has gone since the snapshot gives an error
    // that is logged, and the rest still get their turn.
    auto out = co_await clipOut(h, target.id, text);
    if (out) ++sent;
    else h.log("clip to", target.name, out.error());
  }
  if (sent == 0) co_return 0;
  std::lock_guard lock(h.mu);
  json::Value entry = json::Value::object();
  entry.set("id", rid(12));
  entry.set("text", text);
  entry.set("dir", "out");
  // Judged by the targets, not by how many were reached: with three targets of which two got the
  // clip, the peer stays empty and the name reads "2 devices".
  bool one = targets.size() == 1;
  entry.set("peer", one ? targets[0].id : std::string());
  entry.set("peerName", one ? targets[0].name : std::to_string(sent) + " devices");
  entry.set("at", nowMs());
  entry.set("auto", autoShare);
  clipNoteL(h, std::move(entry));
  co_return sent;
}

}  // namespace kx
