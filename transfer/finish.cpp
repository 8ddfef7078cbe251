// Final names for received files and the end of an offer to this host.
#include "transfer/finish.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/host.hpp"
#include "host/signal/background.hpp"
#include "host/signal/offer_json.hpp"
#include "host/signal/offers.hpp"
#include "host/util/paths.hpp"
#include "savedir/savedir.hpp"
#include "savedir/upload_seams.hpp"
#include "transfer/recv.hpp"

namespace kx {

namespace {

std::string parentOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// Renames the part file of a single file to a free name; false when the file must be
// sent again (the rename failed in a chosen folder and the file moved to the default one).
bool finishSingle(Host& h, Offer& offer, int fi, Recv& r) {
  std::error_code ec;
  std::filesystem::create_directories(parentOf(r.FinalPath), ec);
  const std::string final = uniquePath(r.FinalPath);
  if (std::rename(r.Part.c_str(), final.c_str()) == 0) {
    r.SavedAs = final;
    return true;
  }
  const std::string err = std::error_code(errno, std::generic_category()).message();
  h.log("rename failed", r.Part, final, err);
  if (!r.Dir.empty() && !sameFolder(r.Dir, h.o.DownloadDir)) {
    r.Done = false;
    moveToDefault(h, offer, fi, "rename " + final + ": " + err);
    return false;
  }
  return true;
}

void finishBundle(Host& h, Offer& offer, int fi, Recv& r) {
  auto writer = bundleWriter(h, offer, fi);
  r.SavedList = writer->Finish([](const std::string& p) { return uniquePath(p); });
  if (!r.SavedList.empty()) r.SavedAs = parentOf(r.SavedList.front());
  else r.SavedAs = r.Dir.empty() ? h.o.DownloadDir : r.Dir;
  (void)takeBundleWriterL(h, bundleKey(offer.Tid, fi));
}

}  // namespace

void finishFile(Host& h, Offer& offer, int fi) {
  if (fi < 0 || static_cast<std::size_t>(fi) >= offer.Files.size()) return;
  Recv& r = recvState(h, offer, fi);
  r.Done = true;
  if (!offer.Files[static_cast<std::size_t>(fi)].Bundle.empty()) finishBundle(h, offer, fi, r);
  else if (!finishSingle(h, offer, fi, r)) return;

  progressToHost(h, offer, true);
  if (!allDone(offer)) {
    // Keep the done mark with the stored offer: after a restart the part file is gone and
    // the file would otherwise look unfinished.
    storeOfferL(h, offer);
    h.saveSoon(500);
    return;
  }

  forgetStoredOfferL(h, offer.Tid);
  h.saveCfg();
  json::Value done = json::Value::object();
  done.set("type", "recv-done");
  done.set("tid", offer.Tid);
  done.set("from", offer.From);
  done.set("fromName", offer.FromName);
  done.set("files", expandFiles(offer));
  h.sendHost(done);
  if (h.o.OnReceived) {
    auto callback = h.o.OnReceived;
    inBackground([callback, snapshot = offerToJson(offer)] { callback(snapshot); });
  }
}

}  // namespace kx
