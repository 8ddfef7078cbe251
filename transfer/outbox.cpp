// Offering this PC's files. The walk reads the disk without the host mutex; deciding
// on bundles, filling the outbox, recording the offer and sending it happen in one
// stretch under it, so a download can never see an offer without its list.
#include "transfer/outbox.hpp"

#include <algorithm>
#include <filesystem>

#include "apps/app_lookup.hpp"
#include "apps/push.hpp"
#include "bundle/plan.hpp"
#include "clip/room_host.hpp"
#include "host/host.hpp"
#include "host/signal/files.hpp"
#include "host/signal/offers.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"
#include "queue/queue_host.hpp"
#include "transfer/local.hpp"

namespace kx {

namespace {

// The table is keyed by token, so all of it may be scanned for the id. One entry with an open
// socket and the "bundle" capability is enough; entries without a socket don't count.
bool deviceTakesBundlesL(const Host& h, const std::string& id) {
  for (const auto& [token, d] : h.devices) {
    if (d.ID != id || d.socks.empty()) continue;
    if (std::find(d.Caps.begin(), d.Caps.end(), "bundle") != d.Caps.end()) return true;
  }
  return false;
}

json::Value resultOf(const std::string& tid, std::size_t found) {
  json::Value r = json::Value::object();
  r.set("tid", tid);
  r.set("files", static_cast<unsigned long long>(found));
  return r;
}

}  // namespace

FileMeta metaOf(const LocalFile& f) { return FileMeta{f.Name, f.Size, f.Rel, f.Bundle}; }

std::expected<json::Value, std::string> offerNow(Host& h, const std::string& to, const std::vector<std::string>& paths,
                                                 std::string tid, bool resume) {
  std::vector<LocalFile> list;
  for (const auto& p : paths) {
    auto abs = absolutePath(p);
    // A path that cannot be made absolute is passed over without an error. If no path yields a
    // file, the answer is "no files".
    if (!abs) continue;
    // Taking the parent as base keeps the picked folder's own name in Rel: picking /a/b with a
    // file c inside gives "b/c".
    std::string base = sys::parentOf(*abs);
    if (auto walked = walkLocal(*abs, base, list); !walked) return std::unexpected(walked.error());
  }
  if (list.empty()) return std::unexpected("no files");
  // Counted before bundling, so the caller hears the number of files picked: if planLocal folds
  // 300 files into 2 list entries, "files" is still 300.
  const std::size_t found = list.size();

  bool isApp = false;
  json::Value result;
  {
    std::lock_guard lock(h.mu);
    isApp = appKnownL(h, to);
    bool bundles = isApp ? appTakesBundlesL(h, to) : deviceTakesBundlesL(h, to);
    if (bundles && !h.o.NoBundle) list = bundle::planLocal(list);
    if (tid.empty()) tid = rid(16);
    h.outbox[tid] = list;
    result = resultOf(tid, found);

    if (!isApp) {
      std::vector<FileMeta> files;
      files.reserve(list.size());
      for (const auto& f : list) files.push_back(metaOf(f));
      // Built before `files` is moved into the record below. The same value serves the message to
      // the receiver and the one to the host window.
      json::Value filesJson = filesToJson(files);
      recordOffer(h, h.cfg.ID, h.cfg.Name, tid, to, std::move(files));

      json::Value data = json::Value::object();
      data.set("kind", "offer");
      data.set("tid", tid);
      data.set("to", to);
      data.set("files", filesJson);
      data.set("mode", "http");
      // The offer is already recorded at this point; a failed send takes the record back before
      // the mutex is released.
      if (!h.sendTo(to, envelopeFromHostL(h, std::move(data)))) {
        h.offers.erase(tid);
        return std::unexpected("device offline");
      }

      json::Value localPaths = json::Value::array();
      // Runs in step with "files", one path per entry, so the two arrays match by index. A bundle
      // is represented by its first path, or by an empty string when it has none.
      for (const auto& f : list) localPaths.push(f.isBundle() ? (f.Paths.empty() ? "" : f.Paths.front()) : f.Path);
      json::Value sent = json::Value::object();
      sent.set("type", "sent-offer");
      sent.set("tid", tid);
      sent.set("to", to);
      sent.set("files", std::move(filesJson));
      sent.set("paths", std::move(localPaths));
      h.sendHost(sent);

      // Counts the bundles, not the files inside them.
      auto bundled = std::count_if(list.begin(), list.end(), [](const LocalFile& f) { return f.isBundle(); });
      result.set("bundled", static_cast<long long>(bundled));
    }
  }

  if (isApp) {
    // The mutex has been released by now. No paths are passed on, only `tid`, so the list must
    // already be in the outbox under it.
    if (auto started = startPushToApp(h, to, tid, "", resume); !started) return std::unexpected(started.error());
    result.set("app", true);
  }
  return result;
}

json::Value offerMany(Host& h, const std::string& to, const std::vector<std::string>& paths) {
  json::Value reply = json::Value::object();
  if (to == "room") {
    auto dropped = roomDrop(h, paths, nullptr);
    if (!dropped) {
      reply.set("ok", false);
      reply.set("error", dropped.error());
      return reply;
    }
    reply = *dropped;
    reply.set("ok", true);
    return reply;
  }

  int sent = 0;
  std::vector<std::string> errors;
  std::size_t from = 0;
  // For "a,,b" the starts are 0, 2 and 3: "a" is sent, the empty piece is skipped, "b" is sent,
  // and `from` becomes 5, past the size of 4. With a trailing comma the last start equals the
  // size, where substr still gives an empty string.
  while (from <= to.size()) {
    std::size_t comma = to.find(',', from);
    if (comma == std::string::npos) comma = to.size();
    std::string id = to.substr(from, comma - from);
    from = comma + 1;
    if (id.empty()) continue;
    if (auto r = offerPaths(h, id, paths)) ++sent;
    else errors.push_back(r.error());
  }
  // One success is enough for "ok". With three ids of which two fail, the reply has "sent" 1 and
  // an error that counts 2 but quotes only the first.
  if (sent > 0) {
    reply.set("ok", true);
    reply.set("sent", sent);
    if (!errors.empty()) reply.set("error", std::to_string(errors.size()) + " device(s) failed: " + errors.front());
  } else {
    reply.set("ok", false);
    reply.set("error", errors.empty() ? std::string("nothing sent") : errors.front());
  }
  return reply;
}

}  // namespace kx
