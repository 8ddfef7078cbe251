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

// The tag that tells apart the part files of a bundle: the first 8 characters of the
// transfer id followed by the decimal file index.
std::string bundleTag(const std::string& tid, int fi);

// The receive state of file `fi` (which must be an index of offer.Files), made when
// missing: the offer's folder (set now to the save folder in use when it has none)
// joined with the file's sanitized relative path; its part file is that + ".kxpart".
// mu held.
Recv& recvState(Host& h, Offer& offer, int fi);

// The writer of bundle file `fi`, made when missing from the file's entries, its folder
// (the default download folder when the receive state has none) and the bundle tag.
// Entry paths are sanitized, so every part file lands inside that folder. mu held.
std::shared_ptr<bundle::BundleWriter> bundleWriter(Host& h, Offer& offer, int fi);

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
