// Final names for received files and the end of an offer to this host.
#include "transfer/finish.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>

#include "bundle/disk.hpp"
#include "host/host.hpp"
#include "host/signal/background.hpp"
#include "host/signal/offer_json.hpp"
#include "host/signal/offers.hpp"
#include "host/util/names.hpp"
#include "host/util/paths.hpp"
#include "savedir/savedir.hpp"
#include "savedir/upload_seams.hpp"
#include "transfer/recv.hpp"
#include "transfer/recv_parts.hpp"

namespace kx {

namespace {

// How often a request looks again while another one finishes the file.
constexpr std::chrono::milliseconds kFinishPoll{10};

std::string parentOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

const bundle::UniqueFn freeName = [](const std::string& p) { return uniquePath(p); };

Finished finishSingle(const FinishJob& job) {
  Finished f;
  if (auto settled = bundle::settleSize(job.part, job.size); !settled) {
    f.outcome = Finished::Outcome::lost;
    f.error = settled.error().message;
    return f;
  }
  if (auto flushed = bundle::flushPath(job.part); !flushed) {
    f.outcome = Finished::Outcome::lost;
    f.error = flushed.error().message;
    return f;
  }
  const std::string folder = parentOf(job.finalPath);
  // A folder that cannot be made shows up as the rename failing.
  (void)bundle::makeDirs(folder);
  // States stored before names were fitted may want a name past the limit.
  const std::string want =
      (std::filesystem::path(folder) / fitName(std::filesystem::path(job.finalPath).filename().string())).string();
  auto placed = bundle::renameToFree(job.part, want, freeName);
  if (!placed) {
    f.outcome = Finished::Outcome::renameFailed;
    f.error = placed.error().message;
    return f;
  }
  (void)bundle::syncFolder(folder);
  f.paths.push_back(std::move(*placed));
  return f;
}

// The end of the offer once its last file is done.
void closeOfferL(Host& h, Offer& offer) {
  forgetStoredOfferL(h, offer.Tid);
  h.saveCfg();
  json::Value done = json::Value::object();
  done.set("type", "recv-done");
  done.set("tid", offer.Tid);
  done.set("from", offer.From);
  done.set("fromName", offer.FromName);
  done.set("files", expandFiles(offer));
  h.sendHost(done);
  if (h.o.OnReceived) {
    auto callback = h.o.OnReceived;
    inBackground([callback, snapshot = offerToJson(offer)] { callback(snapshot); });
  }
}

}  // namespace

std::optional<FinishJob> beginFinishL(Host& h, Offer& offer, int fi) {
  if (fi < 0 || static_cast<std::size_t>(fi) >= offer.Files.size() || offer.State != "accepted") return std::nullopt;
  const FileMeta& file = offer.Files[static_cast<std::size_t>(fi)];
  Recv& r = recvState(h, offer, fi);
  if (r.Done || r.finishing || r.writers != 0 || !rangesCover(r, file.Size)) return std::nullopt;
  r.finishing = true;
  FinishJob job{offer.Tid, fi, r.id, file.Size, r.Part, r.FinalPath, nullptr};
  if (!file.Bundle.empty()) {
    job.writer = bundleWriter(h, offer, fi);
    (void)takeBundleWriterL(h, bundleKey(offer.Tid, fi));
  }
  return job;
}

Finished runFinish(const FinishJob& job) {
  if (!job.writer) return finishSingle(job);
  Finished f;
  auto saved = job.writer->Finish(freeName);
  if (!saved) {
    f.outcome = Finished::Outcome::lost;
    f.error = saved.error().message;
    return f;
  }
  f.paths = std::move(*saved);
  return f;
}

void endFinishL(Host& h, const FinishJob& job, Finished finished) {
  Offer* found = nullptr;
  Recv* live = liveRecvL(h, job.tid, job.fi, job.id, &found);
  if (!live) return;  // the offer was replaced meanwhile; the files stay where they went
  Offer& offer = *found;
  Recv& r = *live;
  r.finishing = false;
  switch (finished.outcome) {
    case Finished::Outcome::placed:
      r.Done = true;
      if (!job.writer) {
        r.SavedAs = finished.paths.front();
      } else {
        r.SavedList = std::move(finished.paths);
        r.SavedAs = !r.SavedList.empty() ? parentOf(r.SavedList.front()) : r.Dir.empty() ? h.o.DownloadDir : r.Dir;
      }
      break;
    case Finished::Outcome::lost: {
      // The bytes the ranges counted are not on the disk: the sender sends the file again.
      h.log("part file lost", job.tid, job.fi, finished.error);
      Leftovers leftovers;
      if (job.writer) leftovers.writers.push_back(job.writer);
      collectPartsL(h, offer, job.fi, r, leftovers);
      removeLater(h, std::move(leftovers));
      forgetBytesL(r);
      r.Tag = newPartTag(offer.Tid, job.fi);
      r.Part = partPathOf(r.FinalPath, r.Tag);
      storeOfferL(h, offer);
      h.saveSoon(500);
      progressToHost(h, offer, true);
      return;
    }
    case Finished::Outcome::renameFailed:
      h.log("rename failed", job.part, finished.error);
      if (!r.Dir.empty() && !sameFolder(r.Dir, h.o.DownloadDir)) {
        moveToDefault(h, offer, job.fi, finished.error);
        return;
      }
      r.Done = true;
      break;
  }

  progressToHost(h, offer, true);
  // Cancelled or declined while its names were given: the file stays where it went, but
  // the ended offer is not stored again.
  if (endedOffer(offer)) return;
  if (!allDone(offer)) {
    // Keep the done mark with the stored offer: after a restart the part file is gone and
    // the file would otherwise look unfinished.
    storeOfferL(h, offer);
    h.saveSoon(500);
    return;
  }
  closeOfferL(h, offer);
}

boost::asio::awaitable<void> finishWhenComplete(Host& h, std::string tid, int fi) {
  for (;;) {
    std::optional<FinishJob> job;
    bool busy = false;
    {
      std::lock_guard lock(h.mu);
      auto it = h.offers.find(tid);
      if (it == h.offers.end()) co_return;
      auto r = it->second.recv.find(fi);
      if (r == it->second.recv.end()) co_return;
      busy = r->second.finishing;
      if (!busy) job = beginFinishL(h, it->second, fi);
    }
    if (busy) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kFinishPoll);
      co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      continue;
    }
    if (!job) co_return;
    Finished finished = runFinish(*job);
    std::lock_guard lock(h.mu);
    endFinishL(h, *job, std::move(finished));
    co_return;
  }
}

}  // namespace kx
