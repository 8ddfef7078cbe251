// A receive that runs out of disk space. Nothing is gained by the sender trying again
// until someone frees space, so it hears a final answer instead of "try later"; what
// arrived before stays on the disk and counted, and a later send of the same transfer
// carries on from there.
#pragma once

#include <string_view>

namespace kx {

class Host;
struct Offer;
struct Recv;

// The answer to an upload request that hit a full disk: 507 {"error": "disk full"}.
inline constexpr int kDiskFullStatus = 507;
inline constexpr std::string_view kDiskFull = "disk full";

// Tells the host window, once for each time it happens to a receive, that file `fi` of
// `offer` stopped because the save folder is full (mu held).
void tellDiskFullL(Host& h, const Offer& offer, int fi, Recv& r);

}  // namespace kx
