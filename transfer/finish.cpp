// Final names for received files and the end of an offer to this host.
#include "transfer/finish.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>

#include "bundle/disk.hpp"
#include "host/host.hpp"
#include "host/signal/background.hpp"
#include "host/signal/offer_json.hpp"
#include "host/signal/offers.hpp"
#include "host/util/names.hpp"
#include "host/util/paths.hpp"
#include "platform/file.hpp"
#include "savedir/savedir.hpp"
#include "transfer/finished_offers.hpp"
#include "transfer/recv.hpp"
#include "transfer/recv_parts.hpp"
#include "transfer/settings_written.hpp"

namespace kx {

namespace {

// How often a request looks again while another one finishes the file.
constexpr std::chrono::milliseconds kFinishPoll{10};

const bundle::UniqueFn freeName = [](const std::string& p) { return uniquePath(p); };

Finished lostWith(std::string error) {
  Finished f;
  f.outcome = Finished::Outcome::lost;
  f.error = std::move(error);
  return f;
}

// A single file up to its rename: the part file cut to its size and on the disk, its
// folder made, and the free final name it will take.
std::expected<std::string, Finished> prepareSingle(const FinishJob& job) {
  if (auto settled = bundle::settleSize(job.part, job.size); !settled)
    return std::unexpected(lostWith(settled.error().message));
  if (auto flushed = bundle::flushPath(job.part); !flushed) return std::unexpected(lostWith(flushed.error().message));
  const std::string folder = sys::parentOf(job.finalPath);
  // A folder that cannot be made shows up as the rename failing.
  (void)bundle::makeDirs(folder);
  // States stored before names were fitted may want a name past the limit.
  return uniquePath(sys::joinPath(folder, fitName(sys::fileNameOf(job.finalPath))));
}

// The rename, never over a file: a name taken meanwhile gives way to the next free one.
Finished placeSingle(const FinishJob& job, const std::string& target) {
  Finished f;
  auto placed = bundle::renameToFree(job.part, target, freeName);
  if (!placed) {
    f.outcome = Finished::Outcome::renameFailed;
    f.error = placed.error().message;
    return f;
  }
  (void)bundle::syncFolder(sys::parentOf(*placed));
  f.paths.push_back(std::move(*placed));
  return f;
}

// A single file, its final name stored before the rename (see Recv::Saving).
boost::asio::awaitable<Finished> finishSingle(Host& h, const FinishJob& job) {
  auto target = prepareSingle(job);
  if (!target) co_return std::move(target.error());
  std::uint64_t save = 0;
  {
    std::lock_guard lock(h.mu);
    Offer* offer = nullptr;
    Recv* r = liveRecvL(h, job.tid, job.fi, job.id, &offer);
    if (r && !endedOffer(*offer)) {
      r->Saving = *target;
      storeOfferL(h, *offer);
      save = h.saveCfgNumbered();
    }
  }
  if (save) co_await settingsWritten(h, save);
  co_return placeSingle(job, *target);
}

// The end of the offer once its last file is done.
void closeOfferL(Host& h, Offer& offer) {
  // Stored with every file done, so that a sender asking after a restart hears "done".
  storeOfferL(h, offer);
  boundFinishedOffersL(h, offer.Tid);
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
  if (!job.writer) {
    auto target = prepareSingle(job);
    return target ? placeSingle(job, *target) : std::move(target.error());
  }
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
  r.Saving.clear();
  switch (finished.outcome) {
    case Finished::Outcome::placed:
      r.Done = true;
      if (!job.writer) {
        r.SavedAs = finished.paths.front();
      } else {
        r.SavedList = std::move(finished.paths);
        r.SavedAs = !r.SavedList.empty() ? sys::parentOf(r.SavedList.front()) : r.Dir.empty() ? h.o.DownloadDir : r.Dir;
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
      r.tagUnsaved = true;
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

void settleInterruptedSaves(Offer& offer) {
  for (auto& [fi, r] : offer.recv) {
    if (r.Done || r.Saving.empty() || fi < 0 || static_cast<std::size_t>(fi) >= offer.Files.size()) continue;
    std::error_code ec;
    const bool partGone = !std::filesystem::exists(sys::fsPath(r.Part), ec) && !ec;
    const auto size = std::filesystem::file_size(sys::fsPath(r.Saving), ec);
    if (partGone && !ec && static_cast<std::int64_t>(size) == offer.Files[static_cast<std::size_t>(fi)].Size) {
      r.Done = true;
      r.SavedAs = r.Saving;
    }
    r.Saving.clear();
  }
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
    // Not one conditional expression: GCC 12 mishandles the temporaries of a co_await
    // inside one (the result was destroyed twice).
    Finished finished;
    if (job->writer) finished = runFinish(*job);
    else finished = co_await finishSingle(h, *job);
    std::lock_guard lock(h.mu);
    endFinishL(h, *job, std::move(finished));
    co_return;
  }
}

}  // namespace kx
