#include "transfer/recv_flush.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "bundle/disk.hpp"
#include "host/host.hpp"
#include "host/signal/background.hpp"
#include "host/signal/offers.hpp"
#include "transfer/recv.hpp"
#include "transfer/recv_parts.hpp"

namespace kx {

namespace {

// One flush of one file: what it will store once the disk has the bytes.
struct FlushJob {
  std::string tid;
  int fi = 0;
  std::uint64_t id = 0;
  std::uint64_t gen = 0;
  ByteRanges ranges;  // counted when the flush was asked for: all written before it starts
  bool empty = false;
  std::string part;                              // a single file
  std::shared_ptr<bundle::BundleWriter> writer;  // a bundle
};

// The flush of file `fi` as it stands; nothing when it has nothing to flush (done, being
// finished, nothing counted, or a bundle whose writer is not open in this run). mu held.
std::optional<FlushJob> flushJobL(Host& h, Offer& offer, int fi, Recv& r) {
  if (r.Done || r.finishing || endedOffer(offer) || !hasData(r)) return std::nullopt;
  FlushJob job{offer.Tid, fi, r.id, r.gen, r.Ranges, r.Empty, r.Part, nullptr};
  if (!offer.Files.at(static_cast<std::size_t>(fi)).Bundle.empty()) {
    auto it = h.bws.find(bundleKey(offer.Tid, fi));
    if (it == h.bws.end() || it->second->tag() != partTagOf(offer, fi, r)) return std::nullopt;
    job.writer = it->second;
  }
  return job;
}

Status flush(const FlushJob& job) { return job.writer ? job.writer->Sync() : bundle::flushPath(job.part); }

// After a flush: the ranges it covered count in the stored offer, unless the file was moved
// or restarted meanwhile, or is done or ended. Returns the receive state (nullptr when it
// is gone). mu held.
Recv* countFlushedL(Host& h, const FlushJob& job, const Status& flushed) {
  Offer* offer = nullptr;
  Recv* r = liveRecvL(h, job.tid, job.fi, job.id, &offer);
  if (!r) return nullptr;
  const bool current = r->gen == job.gen && !r->Done && !endedOffer(*offer);
  // A file being finished or moved is flushed (or thrown away) by that; only a flush of the
  // file as it still is counts as a failure.
  if (!flushed && current && !r->finishing) h.log("flush failed", job.tid, job.fi, flushed.error().message);
  if (flushed && current) {
    for (const auto& [a, b] : job.ranges) r->Flushed = addRange(std::move(r->Flushed), a, b);
    r->FlushedEmpty = r->FlushedEmpty || job.empty;
    storeOfferL(h, *offer);
  }
  return r;
}

void runFlush(Host& h, const FlushJob& job) {
  const Status flushed = flush(job);
  std::lock_guard lock(h.mu);
  Recv* r = countFlushedL(h, job, flushed);
  if (!r) return;
  r->flushing = false;
  h.saveSoon(500);
  if (r->flushAgain) {
    r->flushAgain = false;
    Offer& offer = h.offers.at(job.tid);
    flushSoonL(h, offer, job.fi, *r);
  }
}

}  // namespace

void flushSoonL(Host& h, Offer& offer, int fi, Recv& r) {
  if (r.flushing) {
    r.flushAgain = true;
    return;
  }
  auto job = flushJobL(h, offer, fi, r);
  if (!job) return;
  r.flushing = true;
  inBackground(h, [job = std::move(*job)](Host& host) { runFlush(host, job); });
}

void flushReceivesForStop(Host& h) {
  std::vector<FlushJob> jobs;
  {
    std::lock_guard lock(h.mu);
    for (auto& [tid, offer] : h.offers) {
      if (offer.To != h.cfg.ID) continue;
      for (auto& [fi, r] : offer.recv)
        if (auto job = flushJobL(h, offer, fi, r)) jobs.push_back(std::move(*job));
    }
  }
  std::vector<Status> flushed;
  flushed.reserve(jobs.size());
  for (const auto& job : jobs) flushed.push_back(flush(job));
  std::lock_guard lock(h.mu);
  for (std::size_t i = 0; i < jobs.size(); ++i) (void)countFlushedL(h, jobs[i], flushed[i]);
}

}  // namespace kx
