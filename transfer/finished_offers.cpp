/*
 * Trims a host's finished offers until both limits hold, the number of offers and the number of
 * files. One pass over h.offers totals the files and copies the candidates' ids, since erasing
 * there would break the iteration. The sorted copies are then erased oldest first, from the map
 * and the stored settings together.
 */
#include "transfer/finished_offers.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "host/host.hpp"
#include "host/signal/offers.hpp"
#include "transfer/recv.hpp"

namespace kx {

namespace {

std::size_t filesOf(const Offer& o) {
  std::size_t n = 0;
  // A bundle counts as one more than its entries: a bundle of 3 adds 4, a plain file adds 1.
  for (const auto& f : o.Files) n += 1 + f.Bundle.size();
  return n;
}

struct Finished {
  std::uint64_t seq;
  std::int64_t created;
  std::string tid;
  std::size_t files;
};

}  // namespace

bool finishedOfferL(const Host& h, const Offer& offer) {
  return offer.State == "accepted" && offer.To == h.cfg.ID && !offer.Files.empty() && allDone(offer);
}

bool boundFinishedOffersL(Host& h, const std::string& keep) {
  std::vector<Finished> order;
  std::size_t files = 0;
  for (const auto& [tid, o] : h.offers) {
    if (!finishedOfferL(h, o)) continue;
    const std::size_t n = filesOf(o);
    files += n;
    // The files of `keep` stay in the total though it is never a candidate.
    if (tid != keep) order.push_back(Finished{o.seq, o.Created, tid, n});
  }
  // Oldest first: offers loaded at start have no number and count as older than any of
  // this run; among them the creation time decides.
  std::sort(order.begin(), order.end(), [](const Finished& a, const Finished& b) {
    return std::tie(a.seq, a.created) < std::tie(b.seq, b.created);
  });
  std::size_t count = order.size() + (h.offers.contains(keep) && finishedOfferL(h, h.offers.at(keep)) ? 1 : 0);
  bool forgot = false;
  for (const auto& f : order) {
    if (count <= kKeepFinishedOffers && files <= kKeepFinishedFiles) break;
    h.offers.erase(f.tid);
    forgetStoredOfferL(h, f.tid);
    --count;
    files -= f.files;
    forgot = true;
  }
  return forgot;
}

}  // namespace kx
