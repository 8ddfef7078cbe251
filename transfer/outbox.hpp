// Files this PC offers: picked paths turned into a transfer in the outbox, offered to a
// browser (which then downloads them) or handed to the push to another host app.
// None of these expects the host mutex; each takes it only around state.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "bundle/local_file.hpp"
#include "host/json/json.hpp"
#include "host/offer.hpp"

namespace kx {

class Host;

// How a file of this PC is named in an offer: its name, size, relative path and bundle
// entries, without where it lies on the disk.
FileMeta metaOf(const LocalFile& f);

// Walks `paths` (each relative to its parent folder), bundles small files when the
// receiver takes bundles and bundling is not switched off, and puts the list into
// h.outbox under `tid` (a new rid(16) when empty). To an app: starts the push and
// returns {"tid","files","app":true}. To a browser: records the offer (mode "http"),
// sends it, tells the host window ("sent-offer") and returns {"tid","files","bundled"}.
// Errors: a picked path's own error, "no files", "device offline", or the push's error.
// `resume`, to an app: the push was offered under `tid` before (an interrupted attempt of
// the queue), so the app is asked where it stands instead of being offered it anew.
std::expected<json::Value, std::string> offerNow(Host& h, const std::string& to, const std::vector<std::string>& paths,
                                                 std::string tid, bool resume = false);

// The host window's send to several devices: `to` is "room" or a comma-separated list
// of ids. Returns {"ok": true, "sent": n, "error"?} or {"ok": false, "error"}.
json::Value offerMany(Host& h, const std::string& to, const std::vector<std::string>& paths);

}  // namespace kx
