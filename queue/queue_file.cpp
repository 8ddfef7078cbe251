// The queue file (Marshal, Load) and the host window's view of the queue.
//
// A queue file comes from disk, where anything may have happened to it, and the same
// format comes from other apps' queues: Load checks every bound before it touches the
// queue, and refuses the whole file rather than keep a part of it, so that the caller can
// set the file aside with every drop in it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "drop_queue.hpp"
#include "host/json/coerce.hpp"

namespace kx {

namespace {

json::Value srcJSON(const QSrc& s) {
  json::Value o = json::Value::object();
  o.set("ref", s.Ref);
  o.set("name", s.Name);
  o.set("size", s.Size);
  if (!s.Rel.empty()) o.set("rel", s.Rel);
  if (s.Dir) o.set("dir", true);
  if (s.Files != 0) o.set("files", s.Files);
  return o;
}

std::int64_t number(const json::Value& o, std::string_view key) {
  return std::min(json::jsInt(o.find(key)), kQueueMaxNumber);
}

int count(const json::Value& o, std::string_view key) {
  return static_cast<int>(std::min<std::int64_t>(json::jsInt(o.find(key)), kQueueMaxCount));
}

// A string member no longer than `max`; an error names the key.
std::expected<std::string, std::string> text(const json::Value& o, std::string_view key, std::size_t max) {
  std::string s = json::stringMember(o, key);
  if (s.size() > max) return std::unexpected("\"" + std::string(key) + "\" too long");
  return s;
}

std::expected<QSrc, std::string> srcOf(const json::Value& o) {
  QSrc s;
  const std::pair<std::string*, const char*> fields[] = {{&s.Ref, "ref"}, {&s.Name, "name"}, {&s.Rel, "rel"}};
  for (auto [field, key] : fields) {
    auto t = text(o, key, kQueueMaxPathBytes);
    if (!t) return std::unexpected(t.error());
    *field = std::move(*t);
  }
  s.Size = number(o, "size");
  s.Dir = json::truthy(o.find("dir"));
  s.Files = count(o, "files");
  return s;
}

// The item of one entry of the file's list; none for an entry that the file format does not
// count as an item (not an object, no qid or target, no list of sources, a browser's item);
// an error for one beyond the bounds.
std::expected<std::optional<QItem>, std::string> itemOf(const json::Value& o) {
  if (!o.isObject()) return std::nullopt;
  const json::Value* srcs = o.find("srcs");
  if (!srcs || !srcs->isArray() || json::truthy(o.find("browser"))) return std::nullopt;
  if (srcs->arr().size() > kQueueMaxSources) return std::unexpected("too many sources in an item");
  QItem i;
  const std::pair<std::string*, const char*> fields[] = {
      {&i.Qid, "qid"},     {&i.To, "to"},   {&i.ToName, "toName"}, {&i.ToKind, "toKind"},
      {&i.State, "state"}, {&i.Err, "err"}, {&i.Tid, "tid"}};
  for (auto [field, key] : fields) {
    auto t = text(o, key, kQueueMaxTextBytes);
    if (!t) return std::unexpected(t.error());
    *field = std::move(*t);
  }
  if (i.Qid.empty() || i.To.empty()) return std::nullopt;
  for (const auto& entry : srcs->arr()) {
    if (!entry.isObject()) continue;
    auto s = srcOf(entry);
    if (!s) return std::unexpected(s.error());
    i.Srcs.push_back(std::move(*s));
  }
  // The signature is derived, never trusted: a wrong one would hide or fake a duplicate.
  i.Sig = qSig(i.To, i.Srcs);
  i.Total = number(o, "total");
  i.Files = count(o, "files");
  i.Added = number(o, "added");
  i.Exp = number(o, "exp");
  i.Tries = count(o, "tries");
  i.NextAt = number(o, "nextAt");
  i.Sent = std::min(number(o, "sent"), i.Total);
  i.At = number(o, "at");
  i.DoneAt = number(o, "doneAt");
  i.Copied = number(o, "copied");
  if (i.State == "sending") {
    // This host stopped in the middle of the attempt: it is made again first. The transfer
    // id stays, so that an app is asked what it already holds of it (see qStart).
    i.State = "waiting";
    i.NextAt = 0;
    i.Err = std::string(kQueueInterrupted);
  }
  return i;
}

// The keys that begin both an item of the file and an item of the view.
json::Value itemHeader(const QItem& i) {
  json::Value o = json::Value::object();
  o.set("qid", i.Qid);
  o.set("to", i.To);
  o.set("toName", i.ToName);
  o.set("toKind", i.ToKind);
  o.set("browser", i.Browser);
  return o;
}

}  // namespace

json::Value qItemJSON(const QItem& i) {
  json::Value srcs = json::Value::array();
  for (const auto& s : i.Srcs) srcs.push(srcJSON(s));
  json::Value o = itemHeader(i);
  o.set("srcs", std::move(srcs));
  o.set("sig", i.Sig);
  o.set("total", i.Total);
  o.set("files", i.Files);
  o.set("added", i.Added);
  o.set("exp", i.Exp);
  o.set("state", i.State);
  o.set("tries", i.Tries);
  o.set("nextAt", i.NextAt);
  o.set("err", i.Err);
  o.set("tid", i.Tid);
  o.set("sent", i.Sent);
  o.set("at", i.At);
  o.set("doneAt", i.DoneAt);
  o.set("copied", i.Copied);
  return o;
}

std::string DropQueue::Marshal() const {
  std::lock_guard lock(mu_);
  json::Value items = json::Value::array();
  for (const auto& i : items_)
    if (!i.Browser) items.push(qItemJSON(i));
  json::Value file = json::Value::object();
  file.set("v", 1);
  file.set("ttlDays", ttlDays_);
  file.set("items", std::move(items));
  return json::marshal(file);
}

std::expected<void, std::string> DropQueue::Load(std::string_view bytes) {
  if (bytes.size() > kQueueFileMaxBytes) return std::unexpected(std::string("too big"));
  auto parsed = json::parse(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  const json::Value* list = parsed->find("items");
  if (!parsed->isObject() || !list || !list->isArray()) return std::unexpected(std::string("not a queue file"));
  if (list->arr().size() > kQueueFileMaxItems) return std::unexpected(std::string("too many items"));

  std::vector<QItem> items;
  for (const auto& entry : list->arr()) {
    auto item = itemOf(entry);
    if (!item) return std::unexpected(item.error());
    if (*item) items.push_back(std::move(**item));
  }
  std::optional<double> days;
  if (const json::Value* t = parsed->find("ttlDays"); t && t->isNumber()) {
    double d = json::jsFloat(t);
    if (std::isfinite(d) && d >= 0) days = d;
  }

  std::lock_guard lock(mu_);
  if (days) ttlDays_ = *days;
  items_ = std::move(items);
  pruneL(nowL());
  return {};
}

json::Value DropQueue::View() const {
  std::lock_guard lock(mu_);
  const std::int64_t now = nowL();
  json::Value view = json::Value::array();
  for (const auto& i : items_) {
    json::Value names = json::Value::array();
    for (std::size_t k = 0; k < i.Srcs.size() && k < 3; ++k) names.push(i.Srcs[k].Name);
    json::Value o = itemHeader(i);
    o.set("state", i.State);
    o.set("err", i.Err);
    o.set("tries", i.Tries);
    o.set("exp", i.Exp);
    o.set("added", i.Added);
    o.set("total", i.Total);
    o.set("sent", i.Sent);
    o.set("files", i.Files);
    o.set("copied", i.Copied);
    o.set("doneAt", i.DoneAt);
    o.set("retryIn", i.State == "waiting" && i.NextAt > now ? i.NextAt - now : 0);
    o.set("names", std::move(names));
    o.set("more", static_cast<std::int64_t>(i.Srcs.size() > 3 ? i.Srcs.size() - 3 : 0));
    view.push(std::move(o));
  }
  return view;
}

}  // namespace kx
