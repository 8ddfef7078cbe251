// What moving a receive to the default folder needs from the upload receiver, which
// owns the open bundle writers and the progress messages (defined in transfer/recv.cpp).
#pragma once

#include <memory>
#include <string>

#include "bundle/writer.hpp"
#include "host/offer.hpp"

namespace kx {

class Host;

// Removes the incoming bundle's writer kept under `key` (transfer id + "/" + file index)
// from the host's table and returns it; nullptr when there is none. mu held.
std::shared_ptr<bundle::BundleWriter> takeBundleWriterL(Host& h, const std::string& key);

// Reports the offer's receive progress to the host window; `force` skips the 250 ms
// spacing of reports. mu held.
void progressToHost(Host& h, const Offer& offer, bool force);

}  // namespace kx
