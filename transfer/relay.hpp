// The relay between two browsers: the receiver's GET opens a pipe for one file, the
// sender POSTs sealed segments into it, and each segment is copied straight from the
// sender's request into the receiver's reply. The host never holds a key for such a
// transfer, so it only checks the shape and continuity of the sealed records.
//
// This header is light on purpose (the host's own header includes it): the pipe itself,
// with its Asio channels, is defined in relay_pipe.hpp for the relay's sources only.
// The handlers themselves are `relayRecv` and `relaySend` in host/routes.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kx {

class Host;
struct Pipe;

// Pipes by tid + "/" + file index; changed only under the host mutex.
using PipeTable = std::map<std::string, std::shared_ptr<Pipe>>;

// The plain bytes carried by `sealed` bytes of whole records, where a last short record
// (16 tag bytes and up to 65535 data bytes) may end the run. Expects a length that has
// passed the segment shape check.
std::int64_t plainLengthOf(std::uint64_t sealed);

// The sealed length of file of `size` plain bytes from plain offset `start` (a record
// boundary) on: the GET's Content-Length.
std::int64_t sealedFrom(std::int64_t size, std::int64_t start);

// Ends every pipe: each waiting receiver's reply is aborted and each POST waiting on a
// pipe ends without a reply. Expects the host mutex held.
void stopRelaysL(Host& h);

}  // namespace kx
