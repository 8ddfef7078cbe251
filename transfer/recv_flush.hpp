// Putting received bytes on the disk before the stored receive state counts them, without
// making uploads wait for the disk: the bytes a file's requests have written are flushed
// in the background, at most one flush per file at a time, and only then do their ranges
// join what the stored offer claims. So a power cut never turns into a resume that skips
// bytes the disk never got.
#pragma once

#include "host/offer.hpp"

namespace kx {

class Host;

// Asks for the ranges file `fi` counts now to be flushed and then stored with the offer
// (with a settings save within 500 ms). A request made while the file's flush runs is
// served by one more flush after it. Nothing is stored for a file that was moved or
// restarted meanwhile, nor for an offer that ended or is complete. mu held; the flush
// runs on the background pool.
void flushSoonL(Host& h, Offer& offer, int fi, Recv& r);

// At stop, once no upload request runs any more: flushes every file still being received
// and lets the stored offers count all that arrived, so a clean stop loses nothing that
// was written. The caller saves the settings afterwards. Takes the host mutex itself (must
// not be held) and flushes without it.
void flushReceivesForStop(Host& h);

}  // namespace kx
