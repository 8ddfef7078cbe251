#include "apps/push_upload.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

#include "apps/app_join.hpp"
#include "apps/in_parallel.hpp"
#include "apps/push.hpp"
#include "apps/push_ranges.hpp"
#include "bundle/reader.hpp"
#include "crypto/records.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kStatusTimeout{30000};
constexpr std::chrono::milliseconds kPutTimeout{60000};

// One file being sent: the segments still to send, the first error, and the reader, each
// behind its own mutex (never the host's).
struct FileSend {
  FileSend(const PushUpload& p, const LocalFile& f, std::size_t i, const crypto::Key& k)
      : push(p), file(f), index(i), key(k), reader(bundle::readerFor(f)) {}

  const PushUpload& push;
  const LocalFile& file;
  const std::size_t index;
  const crypto::Key key;

  std::mutex segmentsMu;
  std::deque<ByteRange> segments;
  std::mutex errorMu;
  std::optional<std::string> error;
  std::mutex readMu;
  std::unique_ptr<bundle::Reader> reader;

  std::string upPath() const { return "/api/up/" + push.tid + "/" + std::to_string(index); }

  std::optional<ByteRange> take() {
    std::lock_guard lock(segmentsMu);
    if (segments.empty()) return std::nullopt;
    ByteRange s = segments.front();
    segments.pop_front();
    return s;
  }
  void putBack(ByteRange s) {
    std::lock_guard lock(segmentsMu);
    segments.push_front(s);
  }
  bool failed() {
    std::lock_guard lock(errorMu);
    return error.has_value();
  }
  void fail(std::string text) {
    std::lock_guard lock(errorMu);
    if (!error) error = std::move(text);  // the first recorded error wins
  }
};

struct SendError {
  std::string text;
  bool fatal = false;
};

// The ranges the app holds of this file, or nothing when it did not answer with any.
asio::awaitable<std::optional<std::vector<ByteRange>>> heldRanges(FileSend& f) {
  auto reply = co_await tokenReq(f.push.h, f.push.appId, f.push.pin, "GET", f.upPath(), std::nullopt, kStatusTimeout);
  if (!reply || !reply->obj) co_return std::nullopt;
  const json::Value* ranges = reply->obj->find("ranges");
  if (!ranges) co_return std::nullopt;
  co_return parseRanges(ranges);
}

std::string currentURL(Host& h, const std::string& appId) {
  std::lock_guard lock(h.mu);
  auto it = h.apps.find(appId);
  return it == h.apps.end() ? std::string() : it->second.URL;
}

// The buffers one worker reuses for every segment: fresh ones of 8 MiB would be mapped
// anew each time and cost thousands of page faults per segment.
struct SegmentBuffers {
  Bytes plain;
  Bytes sealed;
  std::string body;
};

// Reads, seals and PUTs one segment; `url` gets the app's URL the request went to.
asio::awaitable<std::expected<void, SendError>> sendSegment(FileSend& f, SegmentBuffers& buf, crypto::Gcm& cipher,
                                                            ByteRange seg, std::string& url) {
  const auto [lo, hi] = seg;
  buf.plain.resize(static_cast<std::size_t>(hi - lo));
  {
    std::lock_guard lock(f.readMu);
    if (auto read = f.reader->ReadAt(buf.plain, lo); !read) co_return std::unexpected(SendError{read.error().message});
  }
  buf.sealed.clear();
  crypto::sealRange(cipher, static_cast<std::uint32_t>(f.index), f.file.Size, lo, buf.plain, buf.sealed);
  buf.body.assign(reinterpret_cast<const char*>(buf.sealed.data()), buf.sealed.size());
  if (f.push.state->cancelled.load()) co_return std::unexpected(SendError{std::string(kCancelledErr), true});

  Host& h = f.push.h;
  url = currentURL(h, f.push.appId);
  auto reply = co_await tokenReq(h, f.push.appId, f.push.pin, "PUT", f.upPath() + "?off=" + std::to_string(lo),
                                 std::move(buf.body), kPutTimeout, "application/octet-stream", &buf.body);
  if (!reply) co_return std::unexpected(SendError{reply.error()});
  if (reply->status == 200) {
    f.push.sent->fetch_add(hi - lo);
    h.noteActivity(f.push.tid, hi - lo);
    co_return std::expected<void, SendError>{};
  }
  if (reply->status == 400 && reply->obj && json::jsString(reply->obj->find("error")) == "decrypt")
    co_return std::unexpected(SendError{std::string(kNoDecryptErr), true});
  // Sending again will not change that: the push asks the app where it stands instead.
  if (reply->status == 403) co_return std::unexpected(SendError{std::string(kPartsRefusedErr), true});
  co_return std::unexpected(SendError{"upload " + std::to_string(reply->status)});
}

// Marks the route a send failed on; true when that moved the app to another route.
bool switchRoute(Host& h, const std::string& appId, const std::string& failedURL) {
  std::lock_guard lock(h.mu);
  auto it = h.apps.find(appId);
  if (it == h.apps.end() || it->second.urls.size() < 2) return false;
  App& a = it->second;
  if (!failRoute(a.urls, a.URL, a.Route, failedURL, nowMs())) return false;
  a.Via = a.Route == "p2p" ? "p2p" : "";
  h.log("route switch", a.Name, a.Route, a.URL);
  h.broadcastPeers();
  return true;
}

asio::awaitable<bool> worker(std::shared_ptr<FileSend> f) {
  SegmentBuffers buffers;
  crypto::Gcm cipher(f->key);
  while (!f->failed()) {
    auto seg = f->take();
    if (!seg) break;
    for (int n = 0;; ++n) {
      std::string url;
      auto sent = co_await sendSegment(*f, buffers, cipher, *seg, url);
      if (sent) break;
      if (n + 1 >= kSegmentTries || sent.error().fatal) {
        f->fail(sent.error().text);
        co_return false;
      }
      if (n > 0 && switchRoute(f->push.h, f->push.appId, url) && f->push.routeSwitched) f->push.routeSwitched();
      if (!co_await f->push.h.pause(std::chrono::milliseconds((n + 1) * kRetryStepMs))) {
        f->fail(std::string(kCancelledErr));
        co_return false;
      }
      // What the app holds may already settle this segment, wholly or from its start up to
      // some point: only the rest is sent again.
      auto held = co_await heldRanges(*f);
      if (!held) continue;
      auto end = heldEndAt(*held, (*seg)[0]);
      if (!end) continue;
      std::int64_t rest = *end - *end % crypto::kRecord;
      const auto [lo, hi] = *seg;
      if (rest < hi && rest > lo) f->putBack({rest, hi});
      if (rest >= hi || rest > lo) break;
    }
  }
  co_return true;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> uploadFile(const PushUpload& push, const LocalFile& file,
                                                             std::size_t index) {
  Host& h = push.h;
  std::expected<crypto::Key, Error> key = std::unexpected(Error("no such app"));
  std::string hostId;
  {
    std::lock_guard lock(h.mu);
    hostId = h.cfg.ID;
    if (auto it = h.apps.find(push.appId); it != h.apps.end())
      key = h.E->hk(it->second.Pub, "kx1.1 file " + push.tid + " " + hostId + ">" + push.appId);
  }
  if (!key) co_return std::unexpected(key.error().message);
  auto f = std::make_shared<FileSend>(push, file, index, *key);
  struct CloseReader {
    FileSend& f;
    ~CloseReader() { f.reader->Close(); }
  } closer{*f};

  const std::int64_t start = push.sent->load();
  for (int pass = 0, settling = 0;;) {
    push.sent->store(start);
    auto reply = co_await tokenReq(h, push.appId, push.pin, "GET", f->upPath(), std::nullopt, kStatusTimeout);
    if (!reply) co_return std::unexpected(reply.error());
    if (reply->obj && json::truthy(reply->obj->find("done"))) break;
    const std::string unconfirmed = "receiver did not confirm " + file.Name;

    auto missing = missingParts(parseRanges(reply->obj ? reply->obj->find("ranges") : nullptr), file.Size);
    auto segments = segmentsOf(missing, file.Size);  // an empty file is always one to send
    if (segments.empty()) {
      // Every byte is there but the file is not finished: the receiver still counts a
      // request as writing it (one cut off on a route that went away) until that request's
      // own deadline. Waiting for it is not a pass: nothing needs sending again.
      if (++settling > kSettleChecks) co_return std::unexpected(unconfirmed);
      if (!co_await h.pause(std::chrono::milliseconds(kSettleWaitMs)) || push.state->cancelled.load())
        co_return std::unexpected(std::string(kCancelledErr));
      continue;
    }
    if (++pass >= kPushPasses) co_return std::unexpected(unconfirmed);
    push.sent->fetch_add(file.Size - bytesIn(missing));
    f->segments = std::move(segments);
    const auto workers = std::clamp<std::size_t>(f->segments.size(), 1, kPushWorkers);
    std::vector<std::function<asio::awaitable<bool>()>> tasks;
    for (std::size_t w = 0; w < workers; ++w) tasks.emplace_back([f] { return worker(f); });
    co_await inParallel<bool>(h.io(), std::move(tasks));
    if (auto error = f->error) co_return std::unexpected(*error);
  }
  push.sent->store(start + file.Size);
  co_return std::expected<void, std::string>{};
}

}  // namespace kx
