// Bounds on the offers the host remembers (h.offers).
//
// Every offer routed through the host is recorded, and devices choose how many they send
// and how many files each lists, so the map is kept within bounds each time an offer is
// recorded: the newest kKeepEndedOffers ended offers (declined or cancelled) stay, and the
// whole map keeps at most kMaxOffers offers and kMaxOfferedFiles files (bundle entries
// count as files). What goes first: ended offers, then offers still waiting for an answer,
// oldest first. Accepted offers and the offers this host makes itself are never dropped:
// they are transfers under way; nor are offers some of whose files reached this PC's disk
// (their part files are the receive's business).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class Host;

inline constexpr std::size_t kKeepEndedOffers = 256;
inline constexpr std::size_t kMaxOffers = 4096;
inline constexpr std::size_t kMaxOfferedFiles = 150'000;

// Drops offers until the bounds hold, never `keep` (the offer just recorded). Returns the
// transfer ids dropped. Expects the host mutex held.
std::vector<std::string> boundOffersL(Host& h, const std::string& keep);

// The number of the next offer recorded (Offer::seq): rises by one each time.
std::uint64_t nextOfferSeq();

}  // namespace kx
