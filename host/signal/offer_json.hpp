// Offers in the form they are kept in the settings ("offers" of tavrin-host.json), so
// that an accepted transfer to this host resumes after a restart.
#pragma once

#include "host/json/json.hpp"
#include "host/offer.hpp"

namespace kx {

// Keys "tid", "from", "to", "fromName", "files", "state", "recv" (by file index),
// "created"; "http" and "dir" only when set. Receive states carry "part", "finalPath",
// "ranges", "done" and, only when set, "empty", "savedAs", "savedList", "dir". The
// counters that only mean something while the process runs are not written.
json::Value offerToJson(const Offer& offer);
json::Value recvToJson(const Recv& recv);

// The reverse. Members of the wrong type read as empty or zero, receive states under a
// key that is not a file index are dropped; never fails.
Offer offerFromJson(const json::Value& value);
Recv recvFromJson(const json::Value& value);

}  // namespace kx
