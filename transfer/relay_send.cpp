// POST /api/relay/<tid>/<fi>?off=N: the sending browser hands one segment of sealed
// records to the receiver waiting on the pipe; and the host-wide stop of every pipe.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>

#include "crypto/records.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"
#include "transfer/relay_pipe.hpp"
#include "transfer/upload_shape.hpp"

namespace kx {

namespace asio = boost::asio;

std::int64_t plainLengthOf(std::uint64_t sealed) {
  const auto whole = static_cast<std::int64_t>(sealed / crypto::kSealedRecord);
  const auto rest = static_cast<std::int64_t>(sealed % crypto::kSealedRecord);
  return whole * crypto::kRecord + (rest > 0 ? rest - static_cast<std::int64_t>(crypto::kTagSize) : 0);
}

std::int64_t sealedFrom(std::int64_t size, std::int64_t start) {
  return crypto::sealedSize(size) - (start / crypto::kRecord) * crypto::kSealedRecord;
}

void killPipeL(const std::shared_ptr<Pipe>& pipe) {
  if (!pipe || pipe->killed) return;
  pipe->killed = true;
  // Closing completes the other side's wait; posted so that no waiting coroutine can
  // resume inside the caller's hold of the host mutex.
  asio::post(pipe->handOver.get_executor(), [pipe] { pipe->handOver.close(); });
}

void stopRelaysL(Host& h) {
  for (auto& [key, pipe] : h.pipes) killPipeL(pipe);
}

Task relaySend(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fi) {
  const std::string key = tid + "/" + fi;
  const auto& req = ex.request();
  const std::int64_t off = chunkOffsetOf(req);

  enum class Check { noReceiver, mismatch, badSegment, ok } check = Check::noReceiver;
  std::shared_ptr<Pipe> pipe;
  std::int64_t want = 0;
  {
    std::lock_guard lock(h.mu);
    auto offer = h.offers.find(tid);
    auto found = h.pipes.find(key);
    if (offer != h.offers.end() && offer->second.From == dev.ID && found != h.pipes.end() && !found->second->busy &&
        !found->second->killed) {
      pipe = found->second;
      want = pipe->next;
      if (off != pipe->next) {
        check = Check::mismatch;
      } else if (!chunkFits(off, req.contentLength, pipe->size)) {
        check = Check::badSegment;
      } else {
        check = Check::ok;
        pipe->busy = true;
      }
    }
  }
  if (check != Check::ok) {
    // The body is read and dropped so that the browser sees the answer, not a reset.
    co_await ex.drain();
    if (check == Check::noReceiver) co_await writeError(ex, 409, "no receiver waiting");
    if (check == Check::badSegment) co_await writeError(ex, 400, "bad segment");
    if (check == Check::mismatch) {
      json::Value v = json::Value::object();
      v.set("error", "offset mismatch");
      v.set("want", static_cast<long long>(want));
      co_await writeJSON(ex, 409, v);
    }
    co_return;
  }

  auto clearBusy = [&] {
    std::lock_guard lock(h.mu);
    pipe->busy = false;
  };
  auto seg = std::make_shared<Seg>();
  seg->body = &ex;
  seg->off = off;
  seg->sealedLen = *req.contentLength;
  seg->plainLen = plainLengthOf(seg->sealedLen);

  // No buffer in the hand-over: this completes when the receiver's request has taken the
  // segment, or fails when the pipe is ended.
  auto [sendEc] =
      co_await pipe->handOver.async_send(boost::system::error_code{}, seg, asio::as_tuple(asio::use_awaitable));
  if (sendEc) {
    clearBusy();
    ex.abort();
    co_return;
  }
  auto [answerEc, answer] = co_await pipe->answer.async_receive(asio::as_tuple(asio::use_awaitable));
  clearBusy();
  if (answerEc || !answer.error.empty()) {
    ex.abort();
    co_return;
  }
  json::Value v = json::Value::object();
  v.set("ok", true);
  v.set("next", static_cast<long long>(answer.next));
  v.set("complete", answer.complete);
  co_await writeJSON(ex, 200, v);
}

}  // namespace kx
