// A device is its id and its key together. These rules, applied at every join, keep it so:
// an id that joined with a key keeps that key for the rest of the run (and a trusted id
// keeps the key it was trusted with, across runs), and the device records that joins
// leave behind stay bounded. All expect the host mutex held.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kx {

class Host;

// Past this many device records, the oldest records without an open connection go
// (never-connected ones first; host windows and connected devices always stay).
inline constexpr std::size_t kMaxDeviceRecords = 2048;

struct JoinRefusal {
  int status;
  std::string error;
};

// The key a join with `id` must present: the key stored with a trusted id, else the key
// the id joined with earlier in this run; nullptr while any key may claim it.
const std::string* requiredKeyL(const Host& h, const std::string& id);

// Lets `pub` (the joining party's accepted public key, possibly empty) use `id`, binding
// the two when the id is free and a key is given. A trusted id that has no stored key yet
// gets this one stored (the settings are saved). Records of the id that joined without a
// key are dropped when it first binds: they could not open anything sent to it, only see
// and refuse it. Refusals: 409 "id taken" when the id belongs to another key (or the join
// has no key); 503 "busy" when every id in the full table must stay. A refusal changes
// nothing.
std::optional<JoinRefusal> claimIdL(Host& h, const std::string& id, const std::string& pub);

// Drops the oldest records past kMaxDeviceRecords, as described above.
void boundDeviceRecordsL(Host& h);

}  // namespace kx
