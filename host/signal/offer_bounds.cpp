#include "host/signal/offer_bounds.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <tuple>

#include "host/host.hpp"

namespace kx {

namespace {

bool ended(const Offer& o) { return o.State == "declined" || o.State == "cancelled"; }

// Files of the offer have reached this PC's disk: what becomes of their part files is the
// receive's to decide (host/signal/ws_envelope.cpp, transfer/), not this bound's.
bool touchedDisk(const Offer& o) { return !o.recv.empty(); }

std::size_t filesOf(const Offer& o) {
  std::size_t n = 0;
  for (const auto& f : o.Files) n += 1 + f.Bundle.size();
  return n;
}

struct Candidate {
  bool ended;
  std::uint64_t seq;
  std::string tid;
  std::size_t files;
};

std::atomic<std::uint64_t> seqs{0};

}  // namespace

std::uint64_t nextOfferSeq() { return ++seqs; }

std::vector<std::string> boundOffersL(Host& h, const std::string& keep) {
  std::size_t endedCount = 0;
  std::size_t files = 0;
  std::vector<Candidate> order;
  for (const auto& [tid, o] : h.offers) {
    const std::size_t n = filesOf(o);
    files += n;
    if (ended(o)) ++endedCount;
    if (tid == keep || o.State == "accepted" || o.From == h.cfg.ID || touchedDisk(o)) continue;
    order.push_back(Candidate{ended(o), o.seq, tid, n});
  }
  // Ended offers first, then the rest; oldest first within each (offers loaded from the
  // settings at start have no number: they count as the oldest).
  std::sort(order.begin(), order.end(),
            [](const Candidate& a, const Candidate& b) { return std::tie(b.ended, a.seq) < std::tie(a.ended, b.seq); });

  std::vector<std::string> dropped;
  std::size_t count = h.offers.size();
  for (const auto& c : order) {
    const bool tooMany = count > kMaxOffers || files > kMaxOfferedFiles;
    const bool tooManyEnded = c.ended && endedCount > kKeepEndedOffers;
    if (!tooMany && !tooManyEnded) {
      if (!c.ended) break;  // ended ones come first: nothing later is over a bound either
      continue;
    }
    h.offers.erase(c.tid);
    --count;
    files -= c.files;
    if (c.ended) --endedCount;
    dropped.push_back(c.tid);
  }
  return dropped;
}

}  // namespace kx
