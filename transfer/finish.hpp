// Giving a received file its final name, and closing the offer when it was the last.
//
// The renames (one for a single file, up to 100,000 for a bundle), the flushes and the
// folder syncs run without the host mutex: the file's receive state is marked as being
// finished under the mutex, the disk work follows outside it, and the result is recorded
// under the mutex again. Meanwhile no request writes the file, and others that would
// finish it wait for the result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "bundle/writer.hpp"
#include "host/offer.hpp"

namespace kx {

class Host;

// What finishing one file needs from its receive state.
struct FinishJob {
  std::string tid;
  int fi = 0;
  std::uint64_t id = 0;  // the receive state's id
  std::int64_t size = 0;
  std::string part;                              // single file
  std::string finalPath;                         // single file: the wanted final path
  std::shared_ptr<bundle::BundleWriter> writer;  // bundle
};

// How the disk work went.
struct Finished {
  enum class Outcome { placed, lost, renameFailed } outcome = Outcome::placed;
  std::vector<std::string> paths;  // final paths (one for a single file)
  std::string error;               // for the log
};

// When file `fi` of an accepted offer to this host is complete (every byte counted, no
// request writing it, not done, not being finished): marks it as being finished and
// returns what the disk work needs. mu held.
std::optional<FinishJob> beginFinishL(Host& h, Offer& offer, int fi);

// The disk work, without the host mutex. A single file: its part file is flushed, cut
// to the offered size, renamed to a free final name without replacing anything, and the
// folder synced. A bundle: its writer's Finish. A part file that is missing or short
// makes the outcome "lost".
Finished runFinish(const FinishJob& job);

// Records the outcome (mu held). Placed: the file is done with its "savedAs" or
// "savedList". Lost: its bytes are forgotten and the sender sends it again. Rename
// failed in a chosen folder: the file restarts in the default folder and stays not
// done; in the default folder it still counts as received, without a "savedAs", and its
// data stays in the part file. When every file is done the offer stays stored as
// finished (transfer/finished_offers.hpp; saved now), the host window hears "recv-done"
// and the OnReceived callback gets the offer.
void endFinishL(Host& h, const FinishJob& job, Finished finished);

// For a stored offer being loaded at start, before any request: each file whose rename was
// under way when the host stopped is done when its part file is gone and its recorded
// final name holds a file of its size; otherwise the rename never happened and the name is
// forgotten (the file finishes again). Looks at the disk, which only start may do here.
void settleInterruptedSaves(Offer& offer);

// Finishes file `fi` of offer `tid` when it is complete, or waits until another request
// that is finishing it is through. Takes the host mutex itself (must not be held).
boost::asio::awaitable<void> finishWhenComplete(Host& h, std::string tid, int fi);

}  // namespace kx
