// Receive state, bundle writers and progress reports of files arriving at this host.
#include "transfer/recv.hpp"

#include <atomic>
#include <cctype>

#include "host/host.hpp"
#include "host/util/names.hpp"
#include "host/util/paths.hpp"
#include "host/util/random_id.hpp"
#include "transfer/recv_parts.hpp"

namespace kx {

namespace {

// Upload progress goes to the host window at most this often, over all offers.
constexpr std::int64_t kProgressSpacingMs = 250;

// When the last unforced report went out. One clock for every offer: the host window
// needs a steady trickle, not one message per request per file.
std::atomic<std::int64_t> lastProg{0};

// Ids of receive states, unique in this run.
std::atomic<std::uint64_t> lastRecvId{0};

// Ranges are half open: {0,100} and {150,200} add up to 150. Overlapping ranges would be counted
// twice.
std::int64_t rangeSum(const ByteRanges& ranges) {
  std::int64_t n = 0;
  for (const auto& r : ranges) n += r[1] - r[0];
  return n;
}

std::string lastElement(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

std::string bundleKey(const std::string& tid, int fi) { return tid + "/" + std::to_string(fi); }

std::string bundleTag(const std::string& tid, int fi) { return tid.substr(0, 8) + std::to_string(fi); }

// For the id "ab/cd.ef9" and index 2, the first 8 characters are "ab/cd.ef", which leaves
// "abcdef2-" plus the random part.
std::string newPartTag(const std::string& tid, int fi) {
  std::string tag;
  for (char c : tid.substr(0, 8))
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') tag += c;
  return tag + std::to_string(fi) + "-" + rid(8);
}

std::string finalPathOf(const std::string& folder, const std::string& rel, const std::string& name) {
  return joinElements(folder, fitElements(sanitizeRel(rel, name)));
}

// A 0-byte file never has a range, so its arrival is marked by Empty instead.
bool hasData(const Recv& r) { return !r.Ranges.empty() || r.Empty; }

Recv& recvState(Host& h, Offer& offer, int fi) {
  if (auto it = offer.recv.find(fi); it != offer.recv.end()) {
    Recv& r = it->second;
    if (r.id == 0) {
      // A stored state, first used in this run. With no bytes counted, whatever its part
      // files hold was never claimed: start them anew under a new tag.
      r.id = ++lastRecvId;
      if (!r.Done && !hasData(r)) {
        // The old part files are collected while the state still carries the old Tag and Part; the
        // lines after this overwrite both.
        Leftovers old;
        collectPartsL(h, offer, fi, r, old);
        removeLater(h, std::move(old));
        r.Tag = newPartTag(offer.Tid, fi);
        r.Part = partPathOf(r.FinalPath, r.Tag);
        r.tagUnsaved = true;
      }
    }
    return r;
  }
  // at() throws for an index outside the list; a negative one becomes a huge number in the cast
  // and throws as well.
  const FileMeta& file = offer.Files.at(static_cast<std::size_t>(fi));
  // Fixed when the first file of the offer needs it, so later files land in the same folder even
  // if the active one changes in between.
  if (offer.Dir.empty()) offer.Dir = h.activeDir();
  Recv r;
  r.id = ++lastRecvId;
  r.FinalPath = finalPathOf(offer.Dir, file.Rel, file.Name);
  r.Tag = newPartTag(offer.Tid, fi);
  r.Part = partPathOf(r.FinalPath, r.Tag);
  r.Dir = offer.Dir;
  r.tagUnsaved = true;
  return offer.recv.emplace(fi, std::move(r)).first->second;
}

std::shared_ptr<bundle::BundleWriter> bundleWriter(Host& h, Offer& offer, int fi) {
  // Must come before the tag is read: on first use in this run it may replace the tag, and the
  // comparison below would otherwise see the old one.
  Recv& r = recvState(h, offer, fi);
  const std::string key = bundleKey(offer.Tid, fi);
  const std::string tag = partTagOf(offer, fi, r);
  if (auto it = h.bws.find(key); it != h.bws.end()) {
    if (it->second->tag() == tag) return it->second;
    // Left by an earlier receive under this transfer id: nothing can resume it.
    removeLater(h, Leftovers{{}, {std::move(it->second)}});
    h.bws.erase(it);
  }
  auto writer = derivedBundleWriter(h, offer, fi, r, !hasData(r));
  h.bws.emplace(key, writer);
  return writer;
}

// Meant for work that let go of the mutex: it keeps tid, index and id and looks the state up again
// here, since a pointer could dangle by then. Ids handed out start at 1. `offerOut` is written
// only on success.
Recv* liveRecvL(Host& h, const std::string& tid, int fi, std::uint64_t id, Offer** offerOut) {
  auto it = h.offers.find(tid);
  if (it == h.offers.end()) return nullptr;
  auto r = it->second.recv.find(fi);
  if (r == it->second.recv.end() || r->second.id != id) return nullptr;
  if (offerOut) *offerOut = &it->second;
  return &r->second;
}

std::shared_ptr<bundle::BundleWriter> takeBundleWriterL(Host& h, const std::string& key) {
  auto it = h.bws.find(key);
  if (it == h.bws.end()) return nullptr;
  auto writer = std::move(it->second);
  h.bws.erase(it);
  return writer;
}

// Relies on touching ranges having been merged: for a size of 100, {0,50} and {50,100} do not
// count as covered, while {0,100} does.
bool rangesCover(const Recv& r, std::int64_t size) {
  if (size == 0) return r.Empty;
  return r.Ranges.size() == 1 && r.Ranges[0][0] == 0 && r.Ranges[0][1] >= size;
}

// A done file counts with its announced size, whatever its ranges say. One done file of 1000 bytes
// and another with the range {0,300} give 1300. States whose index lies outside the file list are
// ignored.
std::int64_t receivedBytes(const Offer& offer) {
  std::int64_t got = 0;
  for (const auto& [fi, r] : offer.recv) {
    if (fi < 0 || static_cast<std::size_t>(fi) >= offer.Files.size()) continue;
    got += r.Done ? offer.Files[static_cast<std::size_t>(fi)].Size : rangeSum(r.Ranges);
  }
  return got;
}

// True for an offer without files, so a caller that cares has to test for that itself, as
// finishedOfferL does.
bool allDone(const Offer& offer) {
  for (std::size_t i = 0; i < offer.Files.size(); ++i) {
    auto it = offer.recv.find(static_cast<int>(i));
    if (it == offer.recv.end() || !it->second.Done) return false;
  }
  return true;
}

json::Value expandFiles(const Offer& offer) {
  json::Value list = json::Value::array();
  for (std::size_t i = 0; i < offer.Files.size(); ++i) {
    const FileMeta& f = offer.Files[i];
    const auto it = offer.recv.find(static_cast<int>(i));
    const Recv* r = it == offer.recv.end() ? nullptr : &it->second;
    if (f.Bundle.empty()) {
      json::Value e = json::Value::object();
      e.set("name", f.Name);
      e.set("rel", f.Rel);
      e.set("size", static_cast<long long>(f.Size));
      if (r && !r->SavedAs.empty()) e.set("savedAs", r->SavedAs);
      list.push(std::move(e));
      continue;
    }
    for (std::size_t k = 0; k < f.Bundle.size(); ++k) {
      json::Value e = json::Value::object();
      e.set("name", lastElement(f.Bundle[k].Rel));
      e.set("rel", f.Bundle[k].Rel);
      e.set("size", static_cast<long long>(f.Bundle[k].Size));
      // SavedList is matched to the bundle's entries by position; entries beyond its end go
      // without "savedAs".
      if (r && k < r->SavedList.size()) e.set("savedAs", r->SavedList[k]);
      list.push(std::move(e));
    }
  }
  return list;
}

json::Value recvProgress(const Offer& offer) {
  std::int64_t total = 0;
  std::size_t files = 0;
  for (const auto& f : offer.Files) {
    total += f.Size;
    // A bundle of 5 counts as 5 here, the number of entries expandFiles lists for it.
    files += f.Bundle.empty() ? 1 : f.Bundle.size();
  }
  json::Value m = json::Value::object();
  m.set("type", "recv");
  m.set("tid", offer.Tid);
  m.set("got", static_cast<long long>(receivedBytes(offer)));
  m.set("total", static_cast<long long>(total));
  m.set("from", offer.From);
  m.set("files", static_cast<unsigned long long>(files));
  m.set("done", allDone(offer));
  return m;
}

// A skipped report is not sent later, so one that must arrive needs `force`. Forced reports also
// reset the clock: after one at 1000 ms, an unforced one at 1100 is dropped and one at 1250 goes
// out.
void progressToHost(Host& h, const Offer& offer, bool force) {
  const std::int64_t now = nowMs();
  if (!force && now - lastProg.load() < kProgressSpacingMs) return;
  lastProg.store(now);
  h.sendHost(recvProgress(offer));
}

}  // namespace kx
