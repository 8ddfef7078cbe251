/*
 * Decides which part files a receive may open and which may be deleted. Upload requests take a
 * shared claim under the host mutex and open it later without it. When an offer ends, idle
 * receives have their files collected, their state emptied and the removal queued within one hold
 * of the mutex, so no request sees counted bytes whose file is about to go.
 */
#include "transfer/recv_parts.hpp"

#include "host/host.hpp"
#include "host/signal/background.hpp"
#include "host/util/names.hpp"
#include "platform/file.hpp"
#include "transfer/recv.hpp"

namespace kx {

namespace {

bool isBundle(const Offer& offer, int fi) {
  return fi >= 0 && static_cast<std::size_t>(fi) < offer.Files.size() &&
         !offer.Files[static_cast<std::size_t>(fi)].Bundle.empty();
}

}  // namespace

std::string partTagOf(const Offer& offer, int fi, const Recv& r) {
  return r.Tag.empty() ? bundleTag(offer.Tid, fi) : r.Tag;
}

std::shared_ptr<bundle::BundleWriter> derivedBundleWriter(Host& h, const Offer& offer, int fi, const Recv& r,
                                                          bool fresh) {
  const std::string folder = r.Dir.empty() ? h.o.DownloadDir : r.Dir;
  const auto& entries = offer.Files.at(static_cast<std::size_t>(fi)).Bundle;
  std::vector<std::string> finals;
  finals.reserve(entries.size());
  for (const auto& e : entries) finals.push_back(finalPathOf(folder, e.Rel, ""));
  return bundle::newBundleWriter(entries, std::move(finals), partTagOf(offer, fi, r), fresh);
}

std::shared_ptr<PartClaim> partClaimL(Host&, const Offer& offer, int fi, Recv& r) {
  if (!r.claim) {
    // The callback holds copies of the path and transfer id, so it needs neither the mutex nor a
    // living `r`.
    r.claim = std::make_shared<PartClaim>(r.Part, hasData(r), [final = r.FinalPath, tid = offer.Tid, fi] {
      return partPathOf(final, newPartTag(tid, fi));
    });
  }
  return r.claim;
}

void collectPartsL(Host& h, const Offer& offer, int fi, Recv& r, Leftovers& out) {
  r.claim.reset();
  // A random tag is this receive's alone; a derived one (stored before tags were random)
  // is known to be ours only where the receive counts bytes.
  const bool ours = !r.Tag.empty() || hasData(r);
  if (!isBundle(offer, fi)) {
    if (ours && !r.Part.empty()) out.files.push_back(r.Part);
    return;
  }
  // A writer from the table is discarded even when `ours` is false; only one derived from the tag
  // needs that proof.
  auto writer = takeBundleWriterL(h, bundleKey(offer.Tid, fi));
  if (!writer && ours) writer = derivedBundleWriter(h, offer, fi, r, false);
  if (writer) out.writers.push_back(std::move(writer));
}

void removeLater(Host& h, Leftovers leftovers) {
  if (leftovers.files.empty() && leftovers.writers.empty()) return;
  inBackground(h, [leftovers = std::move(leftovers)](Host&) {
    for (const auto& f : leftovers.files) (void)sys::removeFile(f);
    for (const auto& w : leftovers.writers) w->Discard();
  });
}

void forgetBytesL(Recv& r) {
  r.Ranges.clear();
  r.Flushed.clear();
  r.Empty = false;
  r.FlushedEmpty = false;
  // A request planned at generation 4 finds 5 at its next record and stops, so its bytes never
  // join the emptied ranges.
  r.gen += 1;
}

void releaseReceivesL(Host& h, Offer& offer) {
  if (offer.To != h.cfg.ID) return;
  Leftovers leftovers;
  for (auto& [fi, r] : offer.recv) {
    // A receive with writers is skipped here; leaveL calls this again when its count reaches 0.
    if (r.Done || r.finishing || r.writers > 0) continue;
    collectPartsL(h, offer, fi, r, leftovers);
    forgetBytesL(r);
  }
  removeLater(h, std::move(leftovers));
}

bool endedOffer(const Offer& offer) { return offer.State == "declined" || offer.State == "cancelled"; }

}  // namespace kx
