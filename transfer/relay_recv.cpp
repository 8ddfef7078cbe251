// GET /api/relay/<tid>/<fi>: the receiving browser asks for one file of an offer between
// two browsers. The host opens a pipe, asks the sender for the file over its WebSocket
// ("relay-pull"), and copies each segment the sender POSTs straight into this reply.
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "crypto/records.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"
#include "transfer/download_names.hpp"
#include "transfer/relay_pipe.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

// The sender has this long to send the first segment after "relay-pull", and this long
// between segments; a browser seals the next segment while the previous one travels.
constexpr auto kFirstSegmentWait = std::chrono::seconds(30);
constexpr auto kNextSegmentWait = std::chrono::seconds(60);
// The copy buffer: the only bytes of a segment the host holds at any time.
constexpr std::size_t kCopyBuffer = std::size_t{256} * 1024;

std::optional<std::size_t> fileIndexOf(const std::string& text) {
  std::size_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

http::Pairs sealedHeaders(const std::string& name, std::int64_t size, std::int64_t start) {
  return {
      {"Content-Type", "application/octet-stream"},
      {"X-KX-Enc", "1"},
      {"Cache-Control", "no-store"},
      {"Access-Control-Expose-Headers", "X-KX-Off, X-KX-Enc, Content-Length"},
      {"Content-Disposition", disposition(name + ".kxenc")},
      {"Content-Length", std::to_string(sealedFrom(size, start))},
      {"X-KX-Off", std::to_string(start)},
  };
}

enum class Wake { segment, killed, timeout };

struct Waited {
  Wake why = Wake::timeout;
  std::shared_ptr<Seg> seg;
};

// Waits for a segment, the kill signal or the timer, whichever comes first. A segment
// that was taken just as the timer fired is still returned: its POST waits for an answer.
asio::awaitable<Waited> awaitSegment(Pipe& pipe, asio::steady_timer& timer) {
  auto [order, recvEc, seg, timerEc] =
      co_await asio::experimental::make_parallel_group(pipe.handOver.async_receive(asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)timerEc;
  if (!recvEc && seg) co_return Waited{Wake::segment, std::move(seg)};
  if (recvEc == asio::experimental::error::channel_closed) co_return Waited{Wake::killed, nullptr};
  co_return Waited{Wake::timeout, nullptr};
}

// Copies one segment from the sender's body into the reply. Returns the error text, or
// "" when exactly the announced number of bytes went through.
asio::awaitable<std::string> copySegment(http::Exchange& out, Seg& seg, std::vector<char>& buffer) {
  std::uint64_t copied = 0;
  while (copied < seg.sealedLen) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), seg.sealedLen - copied));
    auto got = co_await seg.body->readSome(std::span<char>(buffer.data(), want));
    if (!got) co_return "short segment: " + got.error();
    if (*got == 0) break;
    // Each piece goes out at once: the exchange writes straight to the socket, so the
    // receiver sees the data without waiting for buffers to fill.
    if (!co_await out.write(std::span<const char>(buffer.data(), *got))) co_return "receiver went away";
    copied += *got;
  }
  if (copied != seg.sealedLen) co_return "short segment";
  co_return "";
}

}  // namespace

Task relayRecv(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fi) {
  const std::string key = tid + "/" + fi;
  const auto index = fileIndexOf(fi);
  auto exec = co_await asio::this_coro::executor;

  enum class Start { refused, pastEnd, offline, piped } start = Start::refused;
  std::shared_ptr<Pipe> pipe;
  http::Pairs headers;
  {
    std::lock_guard lock(h.mu);
    auto it = h.offers.find(tid);
    if (it != h.offers.end() && it->second.To == dev.ID && it->second.State == "accepted" && index &&
        *index < it->second.Files.size()) {
      const Offer& offer = it->second;
      const FileMeta& file = offer.Files[*index];
      const RangeStart range = rangeStart(ex.request().header("Range"), file.Size);
      headers = sealedHeaders(file.Name, file.Size, range.start);
      if (file.Size > 0 && range.start >= file.Size) {
        start = Start::pastEnd;
      } else {
        // A receiver asking again replaces its earlier request: that one is ended.
        if (auto old = h.pipes.find(key); old != h.pipes.end()) {
          killPipeL(old->second);
          h.pipes.erase(old);
        }
        pipe = std::make_shared<Pipe>(exec);
        pipe->next = range.start;
        pipe->size = file.Size;
        pipe->headers = headers;
        pipe->status = range.ranged ? 206 : 200;
        h.pipes[key] = pipe;
        json::Value pull = json::Value::object();
        pull.set("type", "relay-pull");
        pull.set("tid", tid);
        pull.set("fi", static_cast<unsigned long long>(*index));
        pull.set("off", static_cast<long long>(range.start));
        pull.set("enc", 1);
        if (h.sendTo(offer.From, pull)) {
          start = Start::piped;
        } else {
          h.pipes.erase(key);
          killPipeL(pipe);
          start = Start::offline;
        }
      }
    }
  }
  switch (start) {
    case Start::refused: co_await writeError(ex, 403, "not accepted"); co_return;
    case Start::offline: co_await writeError(ex, 409, "sender offline"); co_return;
    case Start::pastEnd:
      for (const auto& [name, value] : headers)
        if (name != "Content-Length") ex.setHeader(name, value);
      co_await ex.respond(200, "");
      co_return;
    case Start::piped: break;
  }

  // However this request ends, its pipe leaves the table (unless a newer request already
  // replaced it) and is ended, so a POST still waiting on it wakes up.
  struct Unregister {
    Host& h;
    const std::string& key;
    std::shared_ptr<Pipe> pipe;
    ~Unregister() {
      std::lock_guard lock(h.mu);
      if (auto it = h.pipes.find(key); it != h.pipes.end() && it->second == pipe) h.pipes.erase(it);
      killPipeL(pipe);
    }
  } unregister{h, key, pipe};

  std::vector<char> buffer(kCopyBuffer);
  asio::steady_timer timer(exec);
  auto wait = kFirstSegmentWait;
  for (;;) {
    timer.expires_after(wait);
    Waited w = co_await awaitSegment(*pipe, timer);
    if (w.why == Wake::killed) {
      ex.abort();
      co_return;
    }
    if (w.why == Wake::timeout) {
      if (ex.responded()) {
        ex.abort();
      } else {
        co_await writeError(ex, 504, "sender did not answer");
      }
      co_return;
    }
    timer.cancel();

    Seg& seg = *w.seg;
    std::string error;
    bool first = false;
    http::Pairs toWrite;
    int status = 200;
    {
      std::lock_guard lock(h.mu);
      if (!pipe->started) {
        pipe->started = true;
        first = true;
        toWrite = pipe->headers;
        status = pipe->status;
      }
    }
    if (first) {
      std::optional<std::uint64_t> length;
      for (const auto& [name, value] : toWrite) {
        if (name == "Content-Length") {
          length = std::stoull(value);
          continue;
        }
        ex.setHeader(name, value);
      }
      if (!co_await ex.begin(status, length)) error = "receiver went away";
    }
    if (error.empty()) error = co_await copySegment(ex, seg, buffer);

    SegRes answer;
    {
      std::lock_guard lock(h.mu);
      if (error.empty()) {
        pipe->next = seg.off + seg.plainLen;
        pipe->segments++;
      }
      answer.next = pipe->next;
      answer.complete = error.empty() && pipe->segments > 0 && pipe->next >= pipe->size;
      answer.error = error;
    }
    pipe->answer.try_send(boost::system::error_code{}, answer);
    if (!error.empty()) {
      ex.abort();
      co_return;
    }
    if (answer.complete) co_return;
    wait = kNextSegmentWait;
  }
}

}  // namespace kx
