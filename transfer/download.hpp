// Files this PC sends to browsers: the download of one file of an offer as sealed
// records (with resume by Range), and the progress the host window sees.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/reader.hpp"
#include "crypto/gcm.hpp"
#include "host/http/exchange.hpp"

namespace kx {

class Host;

inline constexpr std::size_t kServePiece = 1 << 20;  // plain bytes read and sealed at a time

enum class ServeEnd {
  done,     // the whole file was written; `done` was called
  head,     // HEAD: headers only
  pastEnd,  // the start is at or past the end of a non-empty file: empty 200 reply
  gone,     // a write failed: the receiver left
  failed,   // reading the file failed mid-way; the reply is incomplete and must be aborted
};

struct ServeOutcome {
  ServeEnd end = ServeEnd::done;
  std::string error;  // the read error when failed
};

// Streams file `fi` of `size` plain bytes from `reader` as sealed records under `key`,
// from the record that holds the offset of the request's "Range" (206 and "X-KX-Off"
// then). Reads, seals and writes 1 MiB at a time through one reused plain and one
// reused sealed buffer; `progress(plain offset)` after each written piece, `done()`
// after the last. Never takes the host mutex; the caller closes the reader.
boost::asio::awaitable<ServeOutcome> serveSealed(http::Exchange& ex, bundle::Reader& reader, std::string_view name,
                                                 std::int64_t size, const crypto::Key& key, std::uint32_t fi,
                                                 const std::function<void()>& done,
                                                 const std::function<void(std::int64_t)>& progress);

// Raises file fi (of `files`) of transfer `tid` to its served position and, at most every
// 250 ms per transfer unless `force`, sends the host window {"type":"sent-progress","tid",
// "sent","total"} with `total` the plain size of the whole transfer. Takes the progress
// table's own mutex, releases it, then the host mutex.
void sentProgress(Host& h, const std::string& tid, std::size_t fi, std::size_t files, std::int64_t position,
                  std::int64_t total, bool force);

}  // namespace kx
