// Offers: one set of files offered by one device to another, and the receive state of
// each file of an offer to this host.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bundle/entry.hpp"
#include "host/json/json.hpp"
#include "host/util/ranges.hpp"

namespace kx {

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
  // Not stored:
  std::uint64_t gen = 0;       // raised when the file restarts elsewhere
  int writers = 0;             // upload requests writing this file now
  std::int64_t lastSave = 0;   // ms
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
};

}  // namespace kx
