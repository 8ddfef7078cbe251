// Uploads to this host: a sender PUTs sealed records of one file of an accepted offer,
// from a record-aligned plain offset on, several requests at once and in any order. Each
// request opens its records as they stream in and writes them at their offsets, into the
// file's part file or straight into a bundle's separate files; the received ranges are
// recorded, and stored with the offer once the background flush has put their bytes on
// the disk, so that a broken connection, a restart or a power cut loses at most what was
// in flight. Any other method on the same path tells the sender what has arrived.
//
// The host mutex is held only around state; bodies are read, opened and written without
// it, and flushed on the background pool.

#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/records.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/routes.hpp"
#include "host/signal/offers.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"
#include "savedir/savedir.hpp"
#include "transfer/disk_full.hpp"
#include "transfer/finish.hpp"
#include "transfer/recv.hpp"
#include "transfer/recv_flush.hpp"
#include "transfer/recv_parts.hpp"
#include "transfer/settings_written.hpp"
#include "transfer/upload_shape.hpp"
#include "transfer/upload_sink.hpp"

namespace kx {

namespace {

constexpr std::size_t kPiece = std::size_t{256} * 1024;  // body bytes read per call
constexpr std::int64_t kPersistEveryMs = 1000;           // per file, while a request runs
constexpr std::string_view kUnavailable = "save folder unavailable, send again";

// The file index from the path (digits only, as the router matched); nullopt when it
// does not fit an int, which no offer can have anyway.
std::optional<int> indexOf(const std::string& text) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

json::Value rangesJson(const ByteRanges& ranges) {
  json::Value list = json::Value::array();
  for (const auto& r : ranges) {
    json::Value pair = json::Value::array();
    pair.push(static_cast<long long>(r[0]));
    pair.push(static_cast<long long>(r[1]));
    list.push(std::move(pair));
  }
  return list;
}

json::Value wholeFile(std::int64_t size) { return rangesJson(ByteRanges{{0, size}}); }

// The offer `tid` when the caller may upload file `fi` of it to this host (mu held).
Offer* uploadableL(Host& h, const Dev& dev, const std::string& tid, std::optional<int> fi) {
  auto it = h.offers.find(tid);
  if (it == h.offers.end() || !fi) return nullptr;
  Offer& o = it->second;
  if (o.To != h.cfg.ID || o.From != dev.ID || o.State != "accepted") return nullptr;
  if (static_cast<std::size_t>(*fi) >= o.Files.size()) return nullptr;
  return &o;
}

// A failed write counts as a storage failure even when its error carries no system code.
Error asStorageFailure(Error e) {
  if (!e.isSystem()) e.code = std::make_error_code(std::errc::io_error);
  return e;
}

struct Reply {
  int status = 200;
  json::Value body = json::Value::object();
};

Reply errorReply(int status, std::string_view text) {
  Reply r{status, json::Value::object()};
  r.body.set("error", text);
  return r;
}

// What a chunk request is told about the file as it stands (mu held).
Reply stateReplyL(const Recv& r, std::int64_t size) {
  Reply reply;
  reply.body.set("ok", true);
  reply.body.set("ranges", r.Done ? wholeFile(size) : rangesJson(r.Ranges));
  reply.body.set("done", r.Done);
  return reply;
}

// Everything an upload request decided under the mutex before its body is read.
struct Plan {
  std::optional<Reply> early;  // answer without reading the body
  bool awaitFinish = false;    // the file is being finished: answer once that is through
  crypto::Key key{};
  std::int64_t size = 0;
  std::uint64_t id = 0;  // the receive state written to
  std::uint64_t gen = 0;
  std::shared_ptr<PartClaim> claim;              // a single file
  std::shared_ptr<bundle::BundleWriter> bundle;  // a bundle
  std::uint64_t tagSave = 0;                     // the settings save to wait for before writing
};

// Steps before the body: the offer, the file's state, the chunk's shape and the key. A
// request that goes on to write counts as a writer of the file from here on, so that the
// file is neither finished nor released while it opens its part file.
Plan planUploadL(Host& h, const Dev& dev, const std::string& tid, std::optional<int> fi, std::int64_t off,
                 std::optional<std::uint64_t> length) {
  Plan p;
  Offer* offer = uploadableL(h, dev, tid, fi);
  if (!offer) {
    p.early = errorReply(403, "not accepted");
    return p;
  }
  const FileMeta& file = offer->Files[static_cast<std::size_t>(*fi)];
  Recv& r = recvState(h, *offer, *fi);
  p.size = file.Size;
  if (r.Done) {
    p.early = Reply{200, json::Value::object()};
    p.early->body.set("done", true);
    p.early->body.set("ranges", wholeFile(file.Size));
    return p;
  }
  if (r.finishing) {
    p.awaitFinish = true;
    return p;
  }
  if (!chunkFits(off, length, file.Size)) {
    p.early = errorReply(400, "bad range");
    return p;
  }
  if (dev.Pub.empty()) {
    p.early = errorReply(400, "no encryption key: update Tavrin on the sending device");
    return p;
  }
  auto key = h.E->hk(dev.Pub, "kx1.1 file " + tid + " " + offer->From + ">" + h.cfg.ID);
  if (!key) {
    p.early = errorReply(400, "bad key");
    return p;
  }
  p.key = *key;
  p.id = r.id;
  p.gen = r.gen;
  if (r.tagUnsaved) {
    storeOfferL(h, *offer);
    r.tagSave = h.saveCfgNumbered();
    r.tagUnsaved = false;
  }
  p.tagSave = r.tagSave;
  if (file.Bundle.empty()) p.claim = partClaimL(h, *offer, *fi, r);
  else p.bundle = bundleWriter(h, *offer, *fi);
  r.writers += 1;
  return p;
}

// One writer less for the file; the last writer of an ended offer releases its part
// files. False when the receive state is gone (the offer was replaced). mu held.
bool leaveL(Host& h, const std::string& tid, int fi, std::uint64_t id) {
  Offer* offer = nullptr;
  Recv* r = liveRecvL(h, tid, fi, id, &offer);
  if (!r) return false;
  r->writers -= 1;
  if (r->writers == 0 && endedOffer(*offer)) releaseReceivesL(h, *offer);
  return true;
}

}  // namespace

Task handleUpload(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fiText) {
  const http::Request& req = ex.request();
  const std::optional<int> fi = indexOf(fiText);
  const std::int64_t off = chunkOffsetOf(req);

  Plan plan;
  {
    std::lock_guard lock(h.mu);
    plan = planUploadL(h, dev, tid, fi, off, req.contentLength);
  }
  if (plan.early) {
    co_await ex.drain();
    co_await writeJSON(ex, plan.early->status, plan.early->body);
    co_return;
  }
  if (plan.awaitFinish) {
    co_await ex.drain();
    co_await finishWhenComplete(h, tid, *fi);
    Reply reply = errorReply(403, "not accepted");
    {
      std::lock_guard lock(h.mu);
      Offer* offer = uploadableL(h, dev, tid, fi);
      if (offer && offer->recv.contains(*fi)) reply = stateReplyL(offer->recv.at(*fi), plan.size);
    }
    co_await writeJSON(ex, reply.status, reply.body);
    co_return;
  }

  // No part file before the stored settings name it (the first request of a receive asked
  // for that save; usually it is on the disk by now).
  if (plan.tagSave) co_await settingsWritten(h, plan.tagSave);

  // The write target. Opening the part file happens outside the mutex; its outcome is
  // then settled under it.
  UploadSink sink(plan.bundle);
  std::optional<Error> openError;
  bool remade = false;
  if (plan.claim) {
    auto opened = plan.claim->open();
    if (opened) {
      sink.adopt(std::move(opened->file), opened->path);
      remade = opened->remade;
    } else {
      openError = opened.error();
    }
  }
  std::optional<Reply> refused;
  {
    std::lock_guard lock(h.mu);
    Offer* offer = nullptr;
    Recv* r = liveRecvL(h, tid, *fi, plan.id, &offer);
    // The claim may have chosen another name than the one the state had.
    if (r && !openError && r->gen == plan.gen) r->Part = sink.path();
    if (!r || offer->State != "accepted") {
      refused = errorReply(403, "not accepted");  // the offer ended or was replaced meanwhile
    } else if (r->gen != plan.gen) {
      refused = errorReply(503, kUnavailable);  // moved while the file was being opened
    } else if (openError) {
      h.log("cannot write", tid, *fi, openError->message);
      if (moveToDefault(h, *offer, *fi, openError->message)) {
        refused = errorReply(503, kUnavailable);
      } else if (sys::isDiskFull(openError->code)) {
        tellDiskFullL(h, *offer, *fi, *r);
        refused = errorReply(kDiskFullStatus, kDiskFull);
      } else {
        // The sender hears what went wrong, never where: local paths stay on this PC.
        refused = errorReply(500, "cannot write: " + openError->code.message());
      }
    } else if (remade) {
      // The part file was deleted behind our back: what the ranges counted is gone, and
      // requests still writing into the deleted file must not count theirs.
      forgetBytesL(*r);
      plan.gen = r->gen;
    }
    if (refused) leaveL(h, tid, *fi, plan.id);
  }
  if (refused) {
    sink.close();
    co_await ex.drain();
    co_await writeJSON(ex, refused->status, refused->body);
    co_return;
  }

  // Why the request stopped writing before its body ended, apart from bad data or a
  // failed write (which the decoder reports).
  enum class Stop { none, stale, ended } stop = Stop::none;

  // Each record lands at its offset, then is counted under the mutex unless the file was
  // moved or restarted meanwhile, or the offer ended (then the request stops here).
  auto onRecord = [&](std::int64_t at, ByteView plain) -> Status {
    if (!plain.empty()) {
      if (auto wrote = sink.write(plain, at); !wrote) {
        if (wrote.error().message == "bundle header mismatch") return wrote;
        return std::unexpected(asStorageFailure(wrote.error()));
      }
      h.noteActivity(tid, static_cast<std::int64_t>(plain.size()));
    }
    std::lock_guard lock(h.mu);
    Offer* offer = nullptr;
    Recv* r = liveRecvL(h, tid, *fi, plan.id, &offer);
    if (!r || offer->State != "accepted") stop = Stop::ended;
    else if (r->gen != plan.gen) stop = Stop::stale;
    if (stop != Stop::none)
      return std::unexpected(Error("stopped", std::make_error_code(std::errc::operation_canceled)));
    r->Ranges = addRange(std::move(r->Ranges), at, at + static_cast<std::int64_t>(plain.size()));
    if (plan.size == 0) r->Empty = true;
    r->toldFull = false;
    const std::int64_t now = nowMs();
    if (now - r->lastSave > kPersistEveryMs) {
      r->lastSave = now;
      flushSoonL(h, *offer, *fi, *r);
      progressToHost(h, *offer, false);
    }
    return {};
  };

  crypto::Decoder decoder(plan.key, static_cast<std::uint32_t>(*fi), plan.size, off / crypto::kRecord, onRecord);
  std::vector<char> piece(kPiece);
  bool broken = false;
  for (;;) {
    auto n = co_await ex.readSome(piece);
    if (!n) {
      broken = true;
      break;
    }
    if (*n == 0) break;
    if (decoder.Failed()) continue;  // read the rest so the connection stays usable
    decoder.Push(ByteView(reinterpret_cast<const std::uint8_t*>(piece.data()), *n));
    // Pushing stops at the first failure, so data that does not open is reported once.
    if (const auto& err = decoder.Failed(); err && !err->isSystem()) {
      std::lock_guard lock(h.mu);
      ++h.rejected;
      h.log("rejected upload", tid, *fi, err->message);
      json::Value m = json::Value::object();
      m.set("type", "error");
      m.set("message", "Rejected data from " + dev.Name + ": " + err->message);
      h.sendHost(m);
    }
  }

  std::optional<Error> failure = decoder.Failed();
  if (stop != Stop::none) failure.reset();
  const bool storageFailure = failure && failure->isSystem();
  sink.close();

  Reply reply;
  bool finish = false;
  bool full = false;  // the disk filled up, and no other folder can take the file
  {
    std::lock_guard lock(h.mu);
    Offer* offer = nullptr;
    Recv* r = liveRecvL(h, tid, *fi, plan.id, &offer);
    const bool live = leaveL(h, tid, *fi, plan.id);
    // Replaced by a new offer of the same transfer id, or dropped: nothing resumes what
    // this request wrote.
    if (!live && plan.claim) removeLater(h, Leftovers{{sink.path()}, {}});
    if (!live || stop == Stop::ended || endedOffer(*offer)) {
      reply = errorReply(403, "not accepted");  // the offer ended, or was replaced, while the body arrived
    } else {
      progressToHost(h, *offer, false);
      const bool moved = storageFailure && r->gen == plan.gen && moveToDefault(h, *offer, *fi, failure->message);
      full = storageFailure && !moved && sys::isDiskFull(failure->code);
      if (full) tellDiskFullL(h, *offer, *fi, *r);
      // What arrived stays counted, also before bad data, a broken body or a full disk,
      // and is stored once it is on the disk.
      if (!moved && stop == Stop::none) flushSoonL(h, *offer, *fi, *r);
      finish = !r->Done && r->writers == 0 && rangesCover(*r, plan.size);
      reply = stateReplyL(*r, plan.size);
    }
  }
  if (finish) {
    co_await finishWhenComplete(h, tid, *fi);
    std::lock_guard lock(h.mu);
    if (Recv* r = liveRecvL(h, tid, *fi, plan.id)) reply = stateReplyL(*r, plan.size);
  }
  if (broken) co_return;  // the sender is gone
  const bool stored = reply.status == 200;
  if (stored && full) {
    reply = errorReply(kDiskFullStatus, kDiskFull);
  } else if (stored && (stop == Stop::stale || storageFailure)) {
    reply = errorReply(503, kUnavailable);
  } else if (stored && failure) {
    reply = errorReply(400, "decrypt");
    reply.body.set("message", failure->message);
  }
  co_await writeJSON(ex, reply.status, reply.body);
}

Task uploadStatus(Host& h, http::Exchange& ex, const Dev& dev, const std::string& tid, const std::string& fiText) {
  co_await ex.drain();
  const std::optional<int> fi = indexOf(fiText);
  bool finish = false;
  {
    std::lock_guard lock(h.mu);
    auto it = h.offers.find(tid);
    if (it != h.offers.end() && it->second.From == dev.ID && fi && it->second.recv.contains(*fi)) {
      const Recv& r = it->second.recv.at(*fi);
      const std::int64_t size = it->second.Files.at(static_cast<std::size_t>(*fi)).Size;
      finish = r.finishing || (!r.Done && r.writers == 0 && rangesCover(r, size));
    }
  }
  // A file whose bytes have all arrived is finished before the answer, so that the
  // sender hears "done" once it has sent everything.
  if (finish) co_await finishWhenComplete(h, tid, *fi);
  Reply reply;
  {
    std::lock_guard lock(h.mu);
    auto it = h.offers.find(tid);
    if (it == h.offers.end() || it->second.From != dev.ID) {
      reply = errorReply(404, "no offer");
    } else if (!fi || static_cast<std::size_t>(*fi) >= it->second.Files.size()) {
      reply = Reply{404, json::Value::object()};
    } else {
      Offer& offer = it->second;
      const std::int64_t size = offer.Files[static_cast<std::size_t>(*fi)].Size;
      auto r = offer.recv.find(*fi);
      const bool done = r != offer.recv.end() && r->second.Done;
      reply.body.set("size", static_cast<long long>(size));
      reply.body.set("ranges", done                    ? wholeFile(size)
                               : r == offer.recv.end() ? json::Value::array()
                                                       : rangesJson(r->second.Ranges));
      reply.body.set("done", done);
      reply.body.set("state", offer.State);
    }
  }
  co_await writeJSON(ex, reply.status, reply.body);
}

}  // namespace kx
