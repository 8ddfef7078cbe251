// Receive state of the files of offers to this host: where each file goes, which plain
// byte ranges have arrived, the writers of incoming bundles, and the progress reports to
// the host window. Everything here expects the host mutex held and touches no disk except
// where noted (a BundleWriter opens its part files only when written to).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bundle/writer.hpp"
#include "host/json/json.hpp"
#include "host/offer.hpp"

namespace kx {

class Host;

// The key of an incoming bundle's writer in Host::bws: transfer id + "/" + file index.
std::string bundleKey(const std::string& tid, int fi);

// The tag of the part files of receive states stored before tags were random: the first
// 8 characters of the transfer id followed by the decimal file index.
std::string bundleTag(const std::string& tid, int fi);

// A new tag for the part files of one receive: the old tag's characters that are safe in
// a name, "-" and 8 random hexadecimal digits. Random, so that no other receive (another
// sender's, or a cancelled one of the same transfer id) shares a part file name, and no
// sender can place a file under it ahead of time.
std::string newPartTag(const std::string& tid, int fi);

// Where a received file goes: `folder` joined with the cleaned relative path
// (sanitizeRel of rel, else name), each element fitted within the name limit.
std::string finalPathOf(const std::string& folder, const std::string& rel, const std::string& name);

// Whether the receive state counts any received bytes (so its part files are its own).
bool hasData(const Recv& r);

// The receive state of file `fi` (which must be an index of offer.Files), made when
// missing: the offer's folder (set now to the save folder in use when it has none)
// joined with the file's cleaned relative path, and a new tag whose part file sits next
// to it. A stored state used for the first time in this run gets its id here; when it
// counts no bytes yet it also gets a new tag (and what its old tag may have left on disk
// is removed in the background). mu held.
Recv& recvState(Host& h, Offer& offer, int fi);

// The writer of bundle file `fi`, made when missing from the file's entries, its folder
// (the default download folder when the receive state has none) and the receive's tag;
// a receive that counts no bytes yet gets a writer that creates its part files anew.
// Entry paths are cleaned, so every part file lands inside that folder. A writer left in
// the table by an earlier receive of the same transfer id is thrown away. mu held.
std::shared_ptr<bundle::BundleWriter> bundleWriter(Host& h, Offer& offer, int fi);

// The receive state of file `fi` of offer `tid` when it is still the one with this `id`
// (not replaced by a new offer of the same transfer id); nullptr otherwise. mu held.
Recv* liveRecvL(Host& h, const std::string& tid, int fi, std::uint64_t id, Offer** offerOut = nullptr);

// Removes the incoming bundle's writer kept under `key` (bundleKey) from the host's table
// and returns it; nullptr when there is none. mu held.
std::shared_ptr<bundle::BundleWriter> takeBundleWriterL(Host& h, const std::string& key);

// Reports the offer's receive progress to the host window; `force` skips the 250 ms
// spacing of reports. mu held.
void progressToHost(Host& h, const Offer& offer, bool force);

// Whether the received ranges cover a file of `size` bytes: the empty record arrived
// for a 0-byte file, otherwise exactly one range from 0 reaching the size.
bool rangesCover(const Recv& r, std::int64_t size);

// Plain bytes received over all files of the offer: a done file whole, otherwise the sum
// of its ranges.
std::int64_t receivedBytes(const Offer& offer);

// True when every file of the offer has a receive state and all are done.
bool allDone(const Offer& offer);

// One entry per real file, in offer order, with bundles opened up: {"name", "rel",
// "size"} and "savedAs" when known.
json::Value expandFiles(const Offer& offer);

// The "recv" message for the host window.
json::Value recvProgress(const Offer& offer);

}  // namespace kx
