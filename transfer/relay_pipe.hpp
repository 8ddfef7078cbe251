// One relay pipe and the segments handed through it. Only the relay's own sources
// include this: it brings in Asio's channels.
//
// Hand-over: `handOver` has no buffer, so a POST's send completes only when the GET has
// taken the segment; the GET then reads the POST's body itself and writes it to its own
// reply, so no copy of the data stays on the host beyond the GET's copy buffer. The POST
// learns the outcome from `answer` (one place), which the GET fills for every segment it
// took before it does anything else, so a POST past the hand-over always gets its answer.
// Killing the pipe closes the hand-over: a waiting GET and a waiting POST both wake up.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "host/http/exchange.hpp"
#include "transfer/relay.hpp"

namespace kx {

// What the GET tells the POST once it has copied a segment (or failed to).
struct SegRes {
  std::int64_t next = 0;
  bool complete = false;
  std::string error;  // empty on success
};

// A segment on its way from a POST to the GET. `body` is the POST's exchange, which stays
// alive (its coroutine waits on the pipe's answer) until the GET has answered.
struct Seg {
  http::Exchange* body = nullptr;
  std::int64_t off = 0;
  std::uint64_t sealedLen = 0;
  std::int64_t plainLen = 0;
};

using SegChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<Seg>)>;
using AnswerChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, SegRes)>;

// Fields other than the channels are read and changed under the host mutex only.
struct Pipe {
  Pipe(const boost::asio::any_io_executor& exec) : handOver(exec, 0), answer(exec, 1) {}

  std::int64_t next = 0;
  std::int64_t size = 0;
  int segments = 0;
  http::Pairs headers;  // written with the first segment
  int status = 200;
  bool started = false;
  bool busy = false;
  bool killed = false;
  SegChannel handOver;
  AnswerChannel answer;
};

// Gives the pipe's kill signal unless it was given already: closes the hand-over, so a
// waiting GET and a waiting POST wake up and end. The close runs on the channel's
// executor, never inline under the host mutex. Expects the host mutex held.
void killPipeL(const std::shared_ptr<Pipe>& pipe);

}  // namespace kx
