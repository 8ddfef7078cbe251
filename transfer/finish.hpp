// Giving a received file its final name, and closing the offer when it was the last.
#pragma once

#include "host/offer.hpp"

namespace kx {

class Host;

// Completes file `fi` of an offer to this host (mu held; renames on disk, which is quick).
// A bundle's part files go to free names next to their wanted ones; a single file's part
// file goes to a free name for its final path. When the rename of a single file fails in
// a chosen folder the file restarts in the default folder and stays not done (the sender
// is told to send again); in the default folder it still counts as received, without a
// "savedAs", and its data stays in the part file. When every file is done the offer
// leaves the stored offers (saved now), the host window hears "recv-done" and the
// OnReceived callback gets the offer on a thread of its own.
void finishFile(Host& h, Offer& offer, int fi);

}  // namespace kx
