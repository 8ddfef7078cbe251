// The Drop Queue's state on the host: made at start from the queue file, saved after
// every change, and what the tray and the remembered apps read of it.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/app_adopt.hpp"
#include "apps/app_known.hpp"
#include "host/host.hpp"
#include "host/settings_file.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"
#include "queue/queue_host.hpp"

namespace kx {

QueueState::QueueState(std::string filePath, DropQueueOptions options)
    : Q(std::move(options)),
      path(std::move(filePath)),
      writer([this](std::string_view text) { return replaceFile(path, text); },
             [](const std::string& error) { stderrLine("queue file not saved: " + error); }) {}

std::unique_ptr<QueueState> newQueueState(const std::string& folder) {
  auto qs = std::make_unique<QueueState>(sys::joinPath(folder, kQueueFileName));
  std::ifstream in(sys::fsPath(qs->path), std::ios::binary);
  if (!in) return qs;  // a first start, or a file that cannot be read: an empty queue
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return qs;
  in.close();
  if (auto loaded = qs->Q.Load(all.str()); !loaded) {
    // Kept aside, never overwritten: the drops in it may still be worth finding by hand.
    const std::string aside = qs->path + ".bad-" + std::to_string(nowMs());
    std::error_code ec;
    ec = sys::renameReplacing(qs->path, aside);
    if (!ec) stderrLine("queue file unreadable, kept as " + sys::fileNameOf(aside));
  }
  return qs;
}

void qSaveL(Host& h) { h.qs->writer.submit(h.qs->Q.Marshal()); }

void qPushL(Host& h) {
  json::Value msg = json::Value::object();
  msg.set("type", "queue");
  msg.set("items", h.qs->Q.View());
  msg.set("ttlDays", h.qs->Q.ttlDays());
  h.sendHost(msg);
}

void qChangedL(Host& h) {
  qSaveL(h);
  qPushL(h);
}

void qFlush(Host& h) { h.qs->writer.flush(); }

void Host::saveQueueL() {
  if (qs) qSaveL(*this);
}

bool queueHoldsItemForL(const Host& h, const std::string& id) { return h.qs && h.qs->Q.Pending(id) > 0; }

void SetOnQueue(Host& h, const QueueEventFn& fn) {
  std::lock_guard lock(h.mu);
  h.qs->OnQueue = fn;
}

int queuePendingCount(Host& h) {
  std::lock_guard lock(h.mu);
  return h.qs->Q.Pending("");
}

}  // namespace kx
