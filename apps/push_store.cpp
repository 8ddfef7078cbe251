#include "apps/push_store.hpp"

#include <algorithm>

#include "apps/push.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/files.hpp"
#include "host/util/random_id.hpp"
#include "transfer/outbox.hpp"

namespace kx {

namespace {

// A stored size: a number, not below 0 (jsInt alone would read a damaged one as 0).
std::optional<std::int64_t> sizeOf(const json::Value& obj) {
  const json::Value* size = obj.find("size");
  if (!size || !size->isNumber() || json::jsFloat(size) < 0) return std::nullopt;
  return json::jsInt(size);
}

// The file as its offer names it, plus where it lies on this PC.
json::Value storedFileToJson(const LocalFile& f) {
  json::Value v = fileToJson(metaOf(f));
  v.set("path", f.Path);
  if (f.isBundle()) v.set("paths", json::stringArray(f.Paths));
  return v;
}

// A stored file, or none when the record is damaged: a bundle must name one path per entry.
std::optional<LocalFile> fileFromJson(const json::Value& v) {
  if (!v.isObject()) return std::nullopt;
  LocalFile f;
  f.Path = json::stringMember(v, "path");
  f.Name = json::stringMember(v, "name");
  auto size = sizeOf(v);
  if (!size) return std::nullopt;
  f.Size = *size;
  f.Rel = json::stringMember(v, "rel");
  if (const json::Value* entries = v.find("bundle"); entries && entries->isArray()) {
    for (const auto& e : entries->arr()) {
      auto entrySize = e.isObject() ? sizeOf(e) : std::nullopt;
      if (!entrySize) return std::nullopt;
      f.Bundle.push_back(Entry{json::stringMember(e, "rel"), *entrySize});
    }
    if (const json::Value* paths = v.find("paths"); paths && paths->isArray())
      for (const auto& p : paths->arr())
        if (p.isString()) f.Paths.push_back(p.str());
    if (f.Paths.size() != f.Bundle.size()) return std::nullopt;
  }
  if (f.Name.empty() || (!f.isBundle() && f.Path.empty())) return std::nullopt;
  return f;
}

bool runningL(const Host& h, const std::string& tid) {
  auto it = h.pushes.find(tid);
  return it != h.pushes.end() && it->second->running.load();
}

// Running, or pausing after its app went away.
bool heldL(const Host& h, const std::string& tid, std::int64_t now) {
  auto it = h.pushes.find(tid);
  return it != h.pushes.end() && (it->second->running.load() || now < it->second->resumeAfter);
}

// The tid of the oldest stored push (the first of equals); there must be one.
std::string oldestL(const Host& h) {
  const auto& pushes = h.cfg.Pushes.obj();
  auto oldest = std::min_element(pushes.begin(), pushes.end(), [](const json::Member& a, const json::Member& b) {
    return json::jsInt(a.second.find("at")) < json::jsInt(b.second.find("at"));
  });
  return oldest->first;
}

}  // namespace

json::Value storedPushToJson(const std::string& appId, const std::vector<LocalFile>& files, std::int64_t at) {
  json::Value v = json::Value::object();
  v.set("to", appId);
  v.set("at", static_cast<long long>(at));
  json::Value list = json::Value::array();
  for (const auto& f : files) list.push(storedFileToJson(f));
  v.set("files", std::move(list));
  return v;
}

std::optional<StoredPush> storedPushFromJson(const std::string& tid, const json::Value& v) {
  if (tid.empty() || !v.isObject()) return std::nullopt;
  StoredPush p;
  p.tid = tid;
  p.appId = json::stringMember(v, "to");
  const json::Value* files = v.find("files");
  if (p.appId.empty() || !files || !files->isArray() || files->arr().empty()) return std::nullopt;
  for (const auto& f : files->arr()) {
    auto file = fileFromJson(f);
    if (!file) return std::nullopt;
    p.files.push_back(std::move(*file));
  }
  return p;
}

std::uint64_t storePushL(Host& h, const std::string& tid, const std::string& appId,
                         const std::vector<LocalFile>& files) {
  if (!h.cfg.Pushes.isObject()) h.cfg.Pushes = json::Value::object();
  if (!h.cfg.Pushes.find(tid))
    while (h.cfg.Pushes.obj().size() >= kMaxStoredPushes) eraseMember(h.cfg.Pushes, oldestL(h));
  h.cfg.Pushes.set(tid, storedPushToJson(appId, files, nowMs()));
  return h.saveCfgNumbered();
}

bool forgetPushL(Host& h, const std::string& tid) {
  if (!h.cfg.Pushes.isObject() || !h.cfg.Pushes.find(tid)) return false;
  eraseMember(h.cfg.Pushes, tid);
  h.saveCfg();
  return true;
}

std::vector<StoredPush> resumablePushesL(const Host& h) {
  std::vector<StoredPush> out;
  if (!h.cfg.Pushes.isObject()) return out;
  const std::int64_t now = nowMs();
  for (const auto& [tid, v] : h.cfg.Pushes.obj()) {
    if (heldL(h, tid, now)) continue;
    // Looked at every 2 s: a record is decoded (its file list may be long) only once its
    // app is back.
    auto app = h.apps.find(v.isObject() ? json::stringMember(v, "to") : std::string());
    if (app == h.apps.end() || app->second.State != "connected") continue;
    if (auto push = storedPushFromJson(tid, v)) out.push_back(std::move(*push));
  }
  return out;
}

std::vector<std::string> cancelStoredPushesL(Host& h) {
  std::vector<std::string> idle;
  if (!h.cfg.Pushes.isObject()) return idle;
  for (const auto& [tid, v] : h.cfg.Pushes.obj())
    if (!runningL(h, tid)) idle.push_back(tid);
  for (const auto& tid : idle) eraseMember(h.cfg.Pushes, tid);
  if (!idle.empty()) h.saveCfg();
  return idle;
}

}  // namespace kx
