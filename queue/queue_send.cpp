// Sending this PC's files to one device: at once when it is here (or unknown), into the
// Drop Queue when it is a known device that is away.
#include <filesystem>

#include "apps/app_known.hpp"
#include "bundle/local_file.hpp"
#include "host/host.hpp"
#include "platform/file.hpp"
#include "queue/queue_host.hpp"
#include "transfer/local.hpp"
#include "transfer/outbox.hpp"

namespace kx {

namespace {

// Whether `to` is a device the queue can wait for: a remembered browser or app, or a live app.
bool knownTargetL(const Host& h, const std::string& to) {
  return h.qs->recent.contains(to) || h.apps.contains(to) || knownOfL(h, to).has_value();
}

}  // namespace

std::expected<QSrc, std::string> qSrcOf(const std::string& path) {
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected("stat " + path + ": not a usable path");
  std::error_code ec;
  const auto status = std::filesystem::status(sys::fsPath(*abs), ec);
  if (ec) return std::unexpected("stat " + *abs + ": " + ec.message());
  QSrc src;
  src.Ref = *abs;
  src.Name = sys::fileNameOf(*abs);
  if (std::filesystem::is_directory(status)) {
    std::vector<LocalFile> files;
    if (auto walked = walkLocal(*abs, sys::parentOf(*abs), files); !walked) return std::unexpected(walked.error());
    src.Dir = true;
    for (const auto& f : files) src.Size += f.Size;
    src.Files = static_cast<int>(std::min<std::size_t>(files.size(), kQueueMaxCount));
    return src;
  }
  if (!std::filesystem::is_regular_file(status)) return std::unexpected("stat " + *abs + ": not a file");
  const auto size = std::filesystem::file_size(sys::fsPath(*abs), ec);
  if (ec) return std::unexpected("stat " + *abs + ": " + ec.message());
  src.Size = static_cast<std::int64_t>(size);
  return src;
}

std::expected<json::Value, std::string> queueAdd(Host& h, const std::string& to,
                                                 const std::vector<std::string>& paths) {
  std::vector<QSrc> srcs;
  for (const auto& p : paths)
    if (auto src = qSrcOf(p)) srcs.push_back(std::move(*src));
  if (srcs.empty()) return std::unexpected("no files");

  bool remembered = false;
  json::Value answer = json::Value::object();
  {
    std::lock_guard lock(h.mu);
    std::string name = "device";
    std::string kind;
    bool browser = false;
    auto known = knownOfL(h, to);
    if (auto live = h.apps.find(to); live != h.apps.end()) {
      name = live->second.Name;
      kind = live->second.Kind;
    } else if (known) {
      name = known->Name;
      kind = known->Kind;
    } else if (auto b = h.qs->recent.find(to); b != h.qs->recent.end()) {
      name = b->second.name;
      kind = b->second.kind;
      browser = true;
    }
    remembered = known.has_value();
    auto added = h.qs->Q.Add(to, name, kind, browser, std::move(srcs));
    if (!added) return std::unexpected(added.error());
    const QItem& item = added->item;
    qChangedL(h);
    h.broadcastPeers();
    json::Value queued = json::Value::object();
    queued.set("type", "queued");
    queued.set("qid", item.Qid);
    queued.set("to", item.To);
    queued.set("toName", item.ToName);
    queued.set("files", item.Files);
    queued.set("total", item.Total);
    queued.set("dup", added->dup);
    queued.set("browser", item.Browser);
    h.sendHost(queued);
    answer.set("queued", true);
    answer.set("qid", item.Qid);
    answer.set("dup", added->dup);
    answer.set("files", item.Files);
    answer.set("total", item.Total);
    answer.set("browser", item.Browser);
  }
  // Answered only once the item is on the disk: a drop the person saw queued is not lost
  // by a crash a moment later.
  qFlush(h);
  if (remembered) startProbe(h, to, true);
  return answer;
}

std::expected<json::Value, std::string> offerPaths(Host& h, const std::string& to,
                                                   const std::vector<std::string>& paths) {
  bool queue = false;
  {
    std::lock_guard lock(h.mu);
    queue = !to.empty() && to != h.cfg.ID && knownTargetL(h, to) && !qOnlineL(h, to);
  }
  if (queue) return queueAdd(h, to, paths);
  return offerNow(h, to, paths, "");
}

}  // namespace kx
