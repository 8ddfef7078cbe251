// Offers: one set of files offered by one device to another, and the receive state of
// each file of an offer to this host.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bundle/entry.hpp"
#include "host/json/json.hpp"
#include "host/util/ranges.hpp"

namespace kx {

// Sizes past this are refused: no disk holds 2^53 bytes, and every sum and product of
// the record arithmetic stays far from overflowing below it.
inline constexpr std::int64_t kMaxFileSize = std::int64_t{1} << 53;

class PartClaim;  // transfer/part_claim.hpp

struct FileMeta {
  std::string Name;
  std::int64_t Size = 0;
  std::string Rel;
  std::vector<Entry> Bundle;  // a bundle stream of several files when not empty
};

// Receive state of one file of an offer to the host.
struct Recv {
  std::string Part;
  std::string FinalPath;
  ByteRanges Ranges;
  bool Done = false;
  bool Empty = false;
  std::string SavedAs;
  std::vector<std::string> SavedList;
  std::string Dir;
  // Tells this receive's part files apart from every other's ("tag"; empty in states
  // stored before tags were random, whose part names are then the old derived ones).
  std::string Tag;
  // The final name a single file is being renamed to, stored before the rename: after a
  // crash between the rename and the done mark, the file is found there instead of
  // looking lost (and being sent and saved a second time). Empty otherwise.
  std::string Saving;
  // What the stored state may claim: the ranges and empty mark as far as their bytes
  // have been flushed to the disk. Ranges/Empty above run ahead of them while writes
  // are in flight.
  ByteRanges Flushed;
  bool FlushedEmpty = false;
  // Not stored:
  std::uint64_t id = 0;       // this receive state, unique in this run (0: not used yet)
  std::uint64_t gen = 0;      // raised when the file restarts elsewhere or from scratch
  int writers = 0;            // upload requests writing this file now
  std::int64_t lastSave = 0;  // ms
  bool finishing = false;     // its final names are being given, without the host mutex
  bool flushing = false;      // its bytes are being flushed before they are stored
  bool flushAgain = false;    // more bytes to flush once that flush is through
  bool toldFull = false;      // the host window heard that the disk filled up under it
  // A part file is made only once the stored settings name its tag, so that a crash never
  // leaves one behind that no stored state claims: tagUnsaved until the first request
  // asks for a save, then tagSave is that save's snapshot number.
  bool tagUnsaved = false;
  std::uint64_t tagSave = 0;
  std::shared_ptr<PartClaim> claim;  // which part file is this receive's (single files)
};

struct Offer {
  std::string Tid;
  std::string From;
  std::string To;
  std::string FromName;
  std::vector<FileMeta> Files;
  std::string State;  // "pending", "accepted", "declined", "cancelled"
  std::map<int, Recv> recv;
  std::int64_t Created = 0;
  bool HTTP = false;
  std::string Dir;
  // Not stored: the order in which offers were recorded in this run (many share one
  // millisecond of Created), for dropping the oldest first (host/signal/offer_bounds.hpp).
  std::uint64_t seq = 0;
  // Not stored: the settings snapshot that stores this run's acceptance of an offer to
  // this host (0 when there is none to wait for). The sender hears "accepted" only once
  // it is on the disk.
  std::uint64_t acceptedIn = 0;
};

}  // namespace kx
