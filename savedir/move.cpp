// Restarting one file of a running receive in the default folder when its chosen folder
// failed under it (a removed USB stick, a lost share, a full disk).
#include "host/host.hpp"
#include "host/signal/offers.hpp"
#include "host/util/names.hpp"
#include "host/util/random_id.hpp"
#include "savedir/savedir.hpp"
#include "transfer/recv.hpp"
#include "transfer/recv_parts.hpp"

namespace kx {

bool moveToDefault(Host& h, Offer& offer, int i, const std::string& error) {
  auto it = offer.recv.find(i);
  if (it == offer.recv.end()) return false;
  Recv& r = it->second;
  const std::string& fallback = h.o.DownloadDir;
  if (r.Done || r.Dir.empty() || sameFolder(r.Dir, fallback)) return false;
  h.log("save failed in", r.Dir, error);

  const std::int64_t now = nowMs();
  if (now >= h.sd.broken) {
    // Hold the chosen folder back without testing it: the write test may well pass on a
    // disk that just failed a real write (full, flaky), and the sender would loop.
    h.sd.broken = now + kBrokenHoldMs;
    h.sd.warn.clear();
    (void)h.activeDir();  // warns the host window and falls back
  }

  // Throw away what was written, off the mutex; no request writes there any more once the
  // generation is raised below.
  Leftovers leftovers;
  collectPartsL(h, offer, i, r, leftovers);
  removeLater(h, std::move(leftovers));

  offer.Dir = fallback;
  std::string rel, name;
  if (i >= 0 && static_cast<std::size_t>(i) < offer.Files.size()) {
    rel = offer.Files[static_cast<std::size_t>(i)].Rel;
    name = offer.Files[static_cast<std::size_t>(i)].Name;
  }
  forgetBytesL(r);  // writes still running for the old place now fail instead of landing here
  r.Dir = fallback;
  r.FinalPath = finalPathOf(fallback, rel, name);
  r.Tag = newPartTag(offer.Tid, i);
  r.Part = partPathOf(r.FinalPath, r.Tag);
  r.tagUnsaved = true;

  storeOfferL(h, offer);
  h.saveSoon(500);
  progressToHost(h, offer, true);
  return true;
}

}  // namespace kx
