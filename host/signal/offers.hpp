// Recording and routing offers of files between devices, accepting them, and keeping
// accepted offers to this host in the settings so their transfers resume after a
// restart. Every function here expects the host mutex held and never blocks: the
// OnOffer callback runs on the background pool (host/signal/background.hpp).
#pragma once

#include <string>
#include <vector>

#include "host/dev.hpp"
#include "host/json/json.hpp"
#include "host/offer.hpp"

namespace kx {

class Host;

// Makes a "pending" offer created now and puts it into h.offers, replacing any offer
// with the same transfer id, and keeps h.offers within its bounds (offer_bounds.hpp).
// Used for offers from devices and for this host's own.
Offer& recordOffer(Host& h, const std::string& from, const std::string& fromName, const std::string& tid,
                   const std::string& to, std::vector<FileMeta> files);

// Records and routes the offer in `data` ("tid", "to", "files", and whatever else the
// sender put there) from `device`: to its target device (with everything else passed on
// unchanged), or to this host, where it is accepted at once for a trusted sender (or with
// AcceptAll), shown in the host window, or kept in h.pending until a host window
// connects. The host window gets only the fields of an offer ("kind", "tid", "to",
// "files", "mode", "rtc", "e2e", and "auto" when the host accepted it itself).
// Returns the recorded offer, or nullptr when the transfer id already belongs to an
// offer of another sender (a device may not take over someone else's transfer); the
// caller tells the sender.
Offer* routeOffer(Host& h, Dev& device, const json::Value& data, bool overHTTP);
// The same for an envelope addressed to `to` (which replaces any "to" in `data`).
Offer* routeOffer(Host& h, Dev& device, const json::Value& data, const std::string& to, bool overHTTP);

// Marks the offer accepted, stores an offer to this host in the settings (saved now),
// and tells the sender: {"type":"msg","from": receiver,"data": data + kind/tid/auto}.
void accept(Host& h, Offer& offer, bool automatic, const json::Value* data);

// Puts the offer (with its receive states) into the stored offers; the caller saves.
void storeOfferL(Host& h, const Offer& offer);
// Removes a stored offer; returns whether there was one (the caller then saves).
bool forgetStoredOfferL(Host& h, const std::string& tid);

// {"type":"msg","from": device id,"fromName","fromKind","data": data}.
json::Value envelopeFrom(const Dev& device, json::Value data);
// The same from this host itself (its id, name and kind). mu held.
json::Value envelopeFromHostL(const Host& h, json::Value data);
// What a sender is told when its target is not connected.
json::Value offlineDecline(json::Value from, json::Value tid);

}  // namespace kx
