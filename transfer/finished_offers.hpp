// Offers to this host whose every file is saved.
//
// A finished offer stays remembered, in memory and in the stored settings, so that a
// sender that did not hear the last answer before the host stopped (killed, crashed,
// restarted) asks again and hears "done" instead of "no offer", which would make it
// offer the files again and save them twice. Only the newest are kept: at most
// kKeepFinishedOffers offers and kKeepFinishedFiles files (bundle entries count as files),
// never fewer than the offer that finished last.
#pragma once

#include <cstddef>
#include <string>

#include "host/offer.hpp"

namespace kx {

class Host;

inline constexpr std::size_t kKeepFinishedOffers = 256;
inline constexpr std::size_t kKeepFinishedFiles = 150'000;

// An accepted offer to this host all of whose files are saved.
bool finishedOfferL(const Host& h, const Offer& offer);

// Forgets the oldest finished offers (from memory and the stored settings) until the
// bounds hold; never `keep`. Returns whether any was forgotten (the settings then need a
// save). mu held.
bool boundFinishedOffersL(Host& h, const std::string& keep);

}  // namespace kx
