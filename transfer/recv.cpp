// Receive state, bundle writers and progress reports of files arriving at this host.
#include "transfer/recv.hpp"

#include <atomic>
#include <filesystem>

#include "host/host.hpp"
#include "host/util/paths.hpp"
#include "host/util/random_id.hpp"
#include "savedir/upload_seams.hpp"

namespace kx {

namespace {

// Upload progress goes to the host window at most this often, over all offers.
constexpr std::int64_t kProgressSpacingMs = 250;

// When the last unforced report went out. One clock for every offer: the host window
// needs a steady trickle, not one message per request per file.
std::atomic<std::int64_t> lastProg{0};

std::string joinElements(const std::string& folder, const std::vector<std::string>& elements) {
  std::filesystem::path p(folder);
  for (const auto& e : elements) p /= e;
  return p.string();
}

std::int64_t rangeSum(const ByteRanges& ranges) {
  std::int64_t n = 0;
  for (const auto& r : ranges) n += r[1] - r[0];
  return n;
}

std::string lastElement(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

std::string bundleKey(const std::string& tid, int fi) { return tid + "/" + std::to_string(fi); }

std::string bundleTag(const std::string& tid, int fi) { return tid.substr(0, 8) + std::to_string(fi); }

Recv& recvState(Host& h, Offer& offer, int fi) {
  if (auto it = offer.recv.find(fi); it != offer.recv.end()) return it->second;
  const FileMeta& file = offer.Files.at(static_cast<std::size_t>(fi));
  if (offer.Dir.empty()) offer.Dir = h.activeDir();
  Recv r;
  r.FinalPath = joinElements(offer.Dir, sanitizeRel(file.Rel, file.Name));
  r.Part = r.FinalPath + ".kxpart";
  r.Dir = offer.Dir;
  return offer.recv.emplace(fi, std::move(r)).first->second;
}

std::shared_ptr<bundle::BundleWriter> bundleWriter(Host& h, Offer& offer, int fi) {
  const std::string key = bundleKey(offer.Tid, fi);
  if (auto it = h.bws.find(key); it != h.bws.end()) return it->second;
  const Recv& r = recvState(h, offer, fi);
  const std::string folder = r.Dir.empty() ? h.o.DownloadDir : r.Dir;
  const auto& entries = offer.Files.at(static_cast<std::size_t>(fi)).Bundle;
  std::vector<std::string> finals;
  finals.reserve(entries.size());
  for (const auto& e : entries) finals.push_back(joinElements(folder, sanitizeRel(e.Rel, "")));
  auto writer = bundle::newBundleWriter(entries, std::move(finals), bundleTag(offer.Tid, fi));
  h.bws.emplace(key, writer);
  return writer;
}

std::shared_ptr<bundle::BundleWriter> takeBundleWriterL(Host& h, const std::string& key) {
  auto it = h.bws.find(key);
  if (it == h.bws.end()) return nullptr;
  auto writer = std::move(it->second);
  h.bws.erase(it);
  return writer;
}

bool rangesCover(const Recv& r, std::int64_t size) {
  if (size == 0) return r.Empty;
  return r.Ranges.size() == 1 && r.Ranges[0][0] == 0 && r.Ranges[0][1] >= size;
}

std::int64_t receivedBytes(const Offer& offer) {
  std::int64_t got = 0;
  for (const auto& [fi, r] : offer.recv) {
    if (fi < 0 || static_cast<std::size_t>(fi) >= offer.Files.size()) continue;
    got += r.Done ? offer.Files[static_cast<std::size_t>(fi)].Size : rangeSum(r.Ranges);
  }
  return got;
}

bool allDone(const Offer& offer) {
  for (std::size_t i = 0; i < offer.Files.size(); ++i) {
    auto it = offer.recv.find(static_cast<int>(i));
    if (it == offer.recv.end() || !it->second.Done) return false;
  }
  return true;
}

json::Value expandFiles(const Offer& offer) {
  json::Value list = json::Value::array();
  for (std::size_t i = 0; i < offer.Files.size(); ++i) {
    const FileMeta& f = offer.Files[i];
    const auto it = offer.recv.find(static_cast<int>(i));
    const Recv* r = it == offer.recv.end() ? nullptr : &it->second;
    if (f.Bundle.empty()) {
      json::Value e = json::Value::object();
      e.set("name", f.Name);
      e.set("rel", f.Rel);
      e.set("size", static_cast<long long>(f.Size));
      if (r && !r->SavedAs.empty()) e.set("savedAs", r->SavedAs);
      list.push(std::move(e));
      continue;
    }
    for (std::size_t k = 0; k < f.Bundle.size(); ++k) {
      json::Value e = json::Value::object();
      e.set("name", lastElement(f.Bundle[k].Rel));
      e.set("rel", f.Bundle[k].Rel);
      e.set("size", static_cast<long long>(f.Bundle[k].Size));
      if (r && k < r->SavedList.size()) e.set("savedAs", r->SavedList[k]);
      list.push(std::move(e));
    }
  }
  return list;
}

json::Value recvProgress(const Offer& offer) {
  std::int64_t total = 0;
  std::size_t files = 0;
  for (const auto& f : offer.Files) {
    total += f.Size;
    files += f.Bundle.empty() ? 1 : f.Bundle.size();
  }
  json::Value m = json::Value::object();
  m.set("type", "recv");
  m.set("tid", offer.Tid);
  m.set("got", static_cast<long long>(receivedBytes(offer)));
  m.set("total", static_cast<long long>(total));
  m.set("from", offer.From);
  m.set("files", static_cast<unsigned long long>(files));
  m.set("done", allDone(offer));
  return m;
}

void progressToHost(Host& h, const Offer& offer, bool force) {
  const std::int64_t now = nowMs();
  if (!force && now - lastProg.load() < kProgressSpacingMs) return;
  lastProg.store(now);
  h.sendHost(recvProgress(offer));
}

}  // namespace kx
