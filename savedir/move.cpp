// Restarting one file of a running receive in the default folder when its chosen folder
// failed under it (a removed USB stick, a lost share, a full disk).
#include <unistd.h>

#include <filesystem>

#include "host/host.hpp"
#include "host/signal/offers.hpp"
#include "host/util/paths.hpp"
#include "host/util/random_id.hpp"
#include "savedir/savedir.hpp"
#include "savedir/upload_seams.hpp"

namespace kx {

namespace {

std::string joinElements(const std::string& folder, const std::vector<std::string>& elements) {
  std::filesystem::path p(folder);
  for (const auto& e : elements) p /= e;
  return p.string();
}

// Deletes what the file's bundle writer wrote. Without a live writer (none was opened in
// this run, or the host restarted) the part files are found the way the writer names
// them, from the entries and the folder the file was going to.
void discardBundle(Host& h, const Offer& offer, int i, const Recv& r) {
  const std::string key = offer.Tid + "/" + std::to_string(i);
  if (auto writer = takeBundleWriterL(h, key)) {
    writer->Discard();
    return;
  }
  const auto& entries = offer.Files[static_cast<std::size_t>(i)].Bundle;
  const std::string folder = r.Dir.empty() ? h.o.DownloadDir : r.Dir;
  std::vector<std::string> finals;
  finals.reserve(entries.size());
  for (const auto& e : entries) finals.push_back(joinElements(folder, sanitizeRel(e.Rel, "")));
  bundle::BundleWriter(entries, std::move(finals), offer.Tid.substr(0, 8) + std::to_string(i)).Discard();
}

}  // namespace

void moveToDefault(Host& h, Offer& offer, int i, const std::string& error) {
  auto it = offer.recv.find(i);
  if (it == offer.recv.end()) return;
  Recv& r = it->second;
  const std::string& fallback = h.o.DownloadDir;
  if (r.Done || r.Dir.empty() || sameFolder(r.Dir, fallback)) return;
  h.log("save failed in", r.Dir, error);

  const std::int64_t now = nowMs();
  if (now >= h.sd.broken) {
    // Hold the chosen folder back without testing it: the write test may well pass on a
    // disk that just failed a real write (full, flaky), and the sender would loop.
    h.sd.broken = now + kBrokenHoldMs;
    h.sd.warn.clear();
    (void)h.activeDir();  // warns the host window and falls back
  }

  const bool isBundle = i >= 0 && static_cast<std::size_t>(i) < offer.Files.size() &&
                        !offer.Files[static_cast<std::size_t>(i)].Bundle.empty();
  if (isBundle) discardBundle(h, offer, i, r);
  else if (!r.Part.empty()) ::unlink(r.Part.c_str());

  offer.Dir = fallback;
  std::string rel, name;
  if (i >= 0 && static_cast<std::size_t>(i) < offer.Files.size()) {
    rel = offer.Files[static_cast<std::size_t>(i)].Rel;
    name = offer.Files[static_cast<std::size_t>(i)].Name;
  }
  r.Dir = fallback;
  r.FinalPath = joinElements(fallback, sanitizeRel(rel, name));
  r.Part = r.FinalPath + ".kxpart";
  r.Ranges.clear();
  r.Empty = false;
  r.gen += 1;  // writes still running for the old place now fail instead of landing here

  storeOfferL(h, offer);
  h.saveSoon(500);
  progressToHost(h, offer, true);
}

}  // namespace kx
