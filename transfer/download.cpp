// GET/HEAD /api/dl/<tid>/<fi>: one file of an offer this host made, sealed record by
// record for the receiving browser. The host mutex guards only the checks at the start
// and the messages at the end; reading, sealing and writing run without it.
#include "transfer/download.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "crypto/records.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"
#include "transfer/download_names.hpp"

namespace kx {

namespace {

// The body is sealed bytes, hence the generic type and the added ".kxenc". X-KX-Off carries the
// rounded-down start, which can be lower than the offset asked for. The expose list lets scripts
// on another origin read these headers.
void setSealedHeaders(http::Exchange& ex, std::string_view name, std::int64_t start) {
  ex.setHeader("Content-Type", "application/octet-stream");
  ex.setHeader("Content-Disposition", disposition(std::string(name) + ".kxenc"));
  ex.setHeader("X-KX-Off", std::to_string(start));
  ex.setHeader("X-KX-Enc", "1");
  ex.setHeader("Cache-Control", "no-store");
  ex.setHeader("Access-Control-Expose-Headers", "X-KX-Off, X-KX-Enc, Content-Length");
}

// The whole text must be a number: "", "-1", "3x" and an overflowing value all give nullopt.
std::optional<std::size_t> parseIndex(const std::string& text) {
  std::size_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// What the checks under the host mutex hand to the streaming.
struct Grant {
  // A copy, so streaming doesn't depend on the outbox entry once the mutex is released.
  LocalFile file;
  std::size_t files = 0;   // of the transfer
  std::int64_t total = 0;  // plain bytes of the whole transfer
  std::string hostId;
};

}  // namespace

boost::asio::awaitable<ServeOutcome> serveSealed(http::Exchange& ex, bundle::Reader& reader, std::string_view name,
                                                 std::int64_t size, const crypto::Key& key, std::uint32_t fi,
                                                 const std::function<void()>& done,
                                                 const std::function<void(std::int64_t)>& progress) {
  const auto& req = ex.request();
  const bool head = req.method == "HEAD";
  RangeStart range = rangeStart(req.header("Range"), size);
  const std::int64_t start = range.start;

  // An empty file also has start >= size, but must go on to send its one sealed record. As the
  // start is rounded down, it equals a non-zero size only when that size is a whole number of
  // records; otherwise asking for the very end sends the last, short record again.
  if (size > 0 && start >= size) {
    ex.setHeader("X-KX-Off", std::to_string(start));
    ex.setHeader("Cache-Control", "no-store");
    ex.setHeader("Access-Control-Expose-Headers", "X-KX-Off, X-KX-Enc, Content-Length");
    co_await ex.respond(200, "", head);
    co_return ServeOutcome{ServeEnd::pastEnd, {}};
  }

  setSealedHeaders(ex, name, start);
  // The start is a record multiple, so the division is exact: starting at the fourth record takes
  // three sealed records off the full sealed size. This is announced before any data, so the
  // writes below must add up to it.
  const std::int64_t length = crypto::sealedSize(size) - (start / crypto::kRecord) * crypto::kSealedRecord;
  if (!co_await ex.begin(range.ranged ? 206 : 200, static_cast<std::uint64_t>(length)))
    co_return ServeOutcome{ServeEnd::gone, {}};
  if (head) co_return ServeOutcome{ServeEnd::head, {}};

  crypto::Gcm cipher(key);
  Bytes sealed;
  sealed.reserve(kServePiece + 256);
  auto writeSealed = [&]() -> boost::asio::awaitable<bool> {
    co_return co_await ex.write({reinterpret_cast<const char*>(sealed.data()), sealed.size()});
  };

  // The loop below would not run for size 0, so the record of an empty file is sealed and written
  // here.
  if (size == 0) {
    crypto::sealRange(cipher, fi, 0, 0, {}, sealed);
    if (!co_await writeSealed()) co_return ServeOutcome{ServeEnd::gone, {}};
    done();
    co_return ServeOutcome{ServeEnd::done, {}};
  }

  Bytes plain(kServePiece);
  for (std::int64_t off = start; off < size;) {
    // The last piece may be short: 2.5 MiB from offset 0 goes out as 1, 1 and 0.5 MiB.
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kServePiece, size - off));
    std::span<std::uint8_t> piece(plain.data(), n);
    // The status and length are already sent, so a read error can only be returned for the caller
    // to abort the reply.
    if (auto read = reader.ReadAt(piece, off); !read) co_return ServeOutcome{ServeEnd::failed, read.error().message};
    sealed.clear();
    crypto::sealRange(cipher, fi, size, off, piece, sealed);
    if (!co_await writeSealed()) co_return ServeOutcome{ServeEnd::gone, {}};
    off += static_cast<std::int64_t>(n);
    // Reported after the write succeeded, so a piece that failed to go out is not counted.
    progress(off);
  }
  done();
  co_return ServeOutcome{ServeEnd::done, {}};
}

Task handleDownload(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fiText) {
  const auto fi = parseIndex(fiText);
  std::optional<Grant> grant;
  {
    std::lock_guard lock(h.mu);
    auto offer = h.offers.find(tid);
    auto list = h.outbox.find(tid);
    // The parsed index is tested first because the last condition dereferences it. A bad index, an
    // unknown transfer, another device's offer and one not accepted all get the same 403.
    if (fi && offer != h.offers.end() && list != h.outbox.end() && offer->second.From == h.cfg.ID &&
        offer->second.To == dev.ID && offer->second.State == "accepted" && *fi < list->second.size()) {
      grant = Grant{list->second[*fi], list->second.size(), 0, h.cfg.ID};
      for (const auto& f : list->second) grant->total += f.Size;
    }
  }
  if (!grant) {
    co_await writeError(ex, 403, "not allowed");
    co_return;
  }
  if (dev.Pub.empty()) {
    co_await writeError(ex, 400, "no encryption key");
    co_return;
  }
  // The label names the transfer and the direction, host to receiver, but not the file;
  // serveSealed gets the file index separately for sealing.
  auto key = h.E->hk(dev.Pub, "kx1.1 file " + tid + " " + grant->hostId + ">" + dev.ID);
  if (!key) {
    co_await writeError(ex, 400, "bad key");
    co_return;
  }

  const std::size_t index = *fi;
  // Activity counts only what this request moves, from the record where it starts.
  std::int64_t noted = rangeStart(ex.request().header("Range"), grant->file.Size).start;
  // Offsets are absolute while activity is counted in steps: resuming at 3 MiB, the first call
  // with 4 MiB notes 1 MiB.
  auto progress = [&](std::int64_t off) {
    h.noteActivity(tid, off - noted);
    noted = off;
    sentProgress(h, tid, index, grant->files, off, grant->total, false);
  };
  auto done = [&] {
    // sentProgress locks the host mutex itself, so it has to run before the lock below. Forcing it
    // gets the final position past the 250 ms limit.
    sentProgress(h, tid, index, grant->files, grant->file.Size, grant->total, true);
    std::lock_guard lock(h.mu);
    // The mutex was free during streaming, so the transfer may have left the outbox or its list
    // may have changed; it is looked up again.
    auto list = h.outbox.find(tid);
    if (list == h.outbox.end() || index >= list->second.size()) return;
    list->second[index].Sent = true;
    bool all = std::all_of(list->second.begin(), list->second.end(), [](const LocalFile& f) { return f.Sent; });
    json::Value msg = json::Value::object();
    msg.set("type", "sent-file");
    msg.set("tid", tid);
    msg.set("fi", static_cast<unsigned long long>(index));
    msg.set("to", dev.ID);
    msg.set("done", all);
    h.sendHost(msg);
  };

  auto reader = bundle::readerFor(grant->file);
  ServeOutcome out = co_await serveSealed(ex, *reader, grant->file.Name, grant->file.Size, *key,
                                          static_cast<std::uint32_t>(index), done, progress);
  // serveSealed leaves the reader open whatever outcome it returns.
  reader->Close();
  // The reply stops short of its Content-Length, so the browser sees a broken transfer and
  // resumes from its last whole record.
  if (out.end == ServeEnd::failed) {
    h.log("serve error", out.error);
    ex.abort();
  }
}

}  // namespace kx
