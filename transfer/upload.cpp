// Uploads to this host: a sender PUTs sealed records of one file of an accepted offer,
// from a record-aligned plain offset on, several requests at once and in any order. Each
// request opens its records as they stream in and writes them at their offsets, into the
// file's part file or straight into a bundle's separate files; the received ranges are
// recorded (and stored with the offer) so that a broken connection or a restart of the
// host loses at most what was in flight. Any other method on the same path tells the
// sender what has arrived.
//
// The host mutex is held only around state; bodies are read, opened and written without it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "crypto/records.hpp"
#include "host/front.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/routes.hpp"
#include "host/signal/offers.hpp"
#include "host/util/random_id.hpp"
#include "savedir/savedir.hpp"
#include "savedir/upload_seams.hpp"
#include "transfer/finish.hpp"
#include "transfer/recv.hpp"
#include "transfer/upload_shape.hpp"

namespace kx {

namespace {

constexpr std::size_t kPiece = 256 * 1024;       // body bytes read per call
constexpr std::int64_t kPersistEveryMs = 1000;   // per file, while a request runs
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

// Creates the missing folders of `dir` with mode 0755.
std::error_code makeFolders(const std::filesystem::path& dir) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  return {};
}

// A file descriptor closed on every way out.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Opens the part file for reading and writing; `created` tells whether it was missing.
std::expected<int, Error> openPart(const std::string& part, bool& created) {
  created = false;
  int fd = ::open(part.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno != ENOENT) return std::unexpected(Error::sys("open", part, {errno, std::generic_category()}));
  if (auto ec = makeFolders(std::filesystem::path(part).parent_path()))
    return std::unexpected(Error::sys("mkdir", std::filesystem::path(part).parent_path().string(), ec));
  fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(Error::sys("open", part, {errno, std::generic_category()}));
  created = true;
  return fd;
}

Status writeAt(int fd, const std::string& path, ByteView bytes, std::int64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::error_code ec = n < 0 ? std::error_code(errno, std::generic_category())
                                       : std::make_error_code(std::errc::no_space_on_device);
      return std::unexpected(Error::sys("write", path, ec));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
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

// Where one request writes: a bundle's writer, or its own descriptor of the part file.
struct Target {
  std::shared_ptr<bundle::BundleWriter> bundle;
  Fd part;
  std::string partPath;
};

// Everything an upload request decided under the mutex before its body is read.
struct Plan {
  std::optional<Reply> early;  // answer without reading the body
  crypto::Key key{};
  std::int64_t size = 0;
  std::uint64_t gen = 0;
  bool isBundle = false;
  std::string partPath;
  bool hadData = false;  // set when data arrived before: a part file must be there
};

// Steps before the body: the offer, the file's state, the chunk's shape and the key.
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
  p.gen = r.gen;
  p.isBundle = !file.Bundle.empty();
  p.partPath = r.Part;
  p.hadData = !p.isBundle && (!r.Ranges.empty() || r.Empty);
  return p;
}

// Looks the file's receive state up again after the mutex was released; nullptr when the
// offer is gone (mu held).
Recv* recvOfL(Host& h, const std::string& tid, int fi, Offer** offerOut = nullptr) {
  auto it = h.offers.find(tid);
  if (it == h.offers.end()) return nullptr;
  auto r = it->second.recv.find(fi);
  if (r == it->second.recv.end()) return nullptr;
  if (offerOut) *offerOut = &it->second;
  return &r->second;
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

  // The write target. Opening the part file happens outside the mutex; its outcome is
  // then settled under it, together with counting this request as a writer.
  Target target;
  std::optional<Error> openError;
  bool created = false;
  if (!plan.isBundle) {
    auto fd = openPart(plan.partPath, created);
    if (fd) target.part.fd = *fd;
    else openError = fd.error();
    target.partPath = plan.partPath;
  }
  std::optional<Reply> refused;
  {
    std::lock_guard lock(h.mu);
    Offer* offer = nullptr;
    Recv* r = recvOfL(h, tid, *fi, &offer);
    if (!r) {
      refused = errorReply(403, "not accepted");  // the offer was dropped meanwhile
    } else if (r->gen != plan.gen) {
      refused = errorReply(503, kUnavailable);  // moved while the file was being opened
    } else if (openError) {
      if (!r->Dir.empty() && !sameFolder(r->Dir, h.o.DownloadDir)) {
        moveToDefault(h, *offer, *fi, openError->message);
        refused = errorReply(503, kUnavailable);
      } else {
        refused = errorReply(500, "cannot write: " + openError->message);
      }
    } else {
      if (plan.isBundle) target.bundle = bundleWriter(h, *offer, *fi);
      // The part file was deleted behind our back: what the ranges claim is gone.
      if (created && plan.hadData) {
        r->Ranges.clear();
        r->Empty = false;
      }
      r->writers += 1;
    }
  }
  if (refused) {
    co_await ex.drain();
    co_await writeJSON(ex, refused->status, refused->body);
    co_return;
  }

  // Each record lands at its offset, then is counted under the mutex unless the file was
  // moved meanwhile (its old place is being thrown away).
  auto onRecord = [&](std::int64_t at, ByteView plain) -> Status {
    if (!plain.empty()) {
      Status wrote = target.bundle ? target.bundle->Write(plain, at) : writeAt(target.part.fd, target.partPath, plain, at);
      if (!wrote) {
        if (target.bundle && wrote.error().message == "bundle header mismatch") return wrote;
        return std::unexpected(asStorageFailure(wrote.error()));
      }
      h.noteActivity(tid, static_cast<std::int64_t>(plain.size()));
    }
    std::lock_guard lock(h.mu);
    Offer* offer = nullptr;
    Recv* r = recvOfL(h, tid, *fi, &offer);
    if (!r || r->gen != plan.gen)
      return std::unexpected(Error("moved to another folder", std::make_error_code(std::errc::operation_canceled)));
    r->Ranges = addRange(std::move(r->Ranges), at, at + static_cast<std::int64_t>(plain.size()));
    if (plan.size == 0) r->Empty = true;
    const std::int64_t now = nowMs();
    if (now - r->lastSave > kPersistEveryMs) {
      r->lastSave = now;
      storeOfferL(h, *offer);
      h.saveSoon(500);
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
  target.part.reset();

  const std::optional<Error>& failure = decoder.Failed();
  const bool storageFailure = failure && failure->isSystem();
  Reply reply;
  {
    std::lock_guard lock(h.mu);
    Offer* offer = nullptr;
    Recv* r = recvOfL(h, tid, *fi, &offer);
    if (!r) {
      reply = errorReply(403, "not accepted");  // the offer was dropped while the body arrived
    } else {
      r->writers -= 1;
      storeOfferL(h, *offer);
      h.saveSoon(500);
      progressToHost(h, *offer, false);
      if (storageFailure) moveToDefault(h, *offer, *fi, failure->message);
      if (!r->Done && r->writers == 0 && rangesCover(*r, plan.size)) finishFile(h, *offer, *fi);
      reply.body.set("ok", true);
      reply.body.set("ranges", r->Done ? wholeFile(plan.size) : rangesJson(r->Ranges));
      reply.body.set("done", r->Done);
    }
  }
  if (broken) co_return;  // the sender is gone
  const bool stored = reply.status == 200;
  if (stored && storageFailure) {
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
      if (r != offer.recv.end() && !r->second.Done && r->second.writers == 0 && rangesCover(r->second, size))
        finishFile(h, offer, *fi);
      const bool done = r != offer.recv.end() && r->second.Done;
      reply.body.set("size", static_cast<long long>(size));
      reply.body.set("ranges", done ? wholeFile(size)
                                    : r == offer.recv.end() ? json::Value::array() : rangesJson(r->second.Ranges));
      reply.body.set("done", done);
      reply.body.set("state", offer.State);
    }
  }
  co_await writeJSON(ex, reply.status, reply.body);
}

}  // namespace kx
