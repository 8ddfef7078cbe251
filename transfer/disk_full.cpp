/*
 * Logs a full disk and reports it to the host window, staying silent while the receive's toldFull
 * flag is set; the caller already holds the host mutex.
 */
#include "transfer/disk_full.hpp"

#include "host/host.hpp"

namespace kx {

void tellDiskFullL(Host& h, const Offer& offer, int fi, Recv& r) {
  if (r.toldFull) return;
  r.toldFull = true;
  // A negative or too large index still produces a message, under a generic name.
  std::string name = fi >= 0 && static_cast<std::size_t>(fi) < offer.Files.size()
                         ? offer.Files[static_cast<std::size_t>(fi)].Name
                         : std::string("a file");
  h.log("disk full", offer.Tid, fi);
  json::Value m = json::Value::object();
  m.set("type", "error");
  m.set("message", "The save folder is full: \"" + name + "\" from " + offer.FromName +
                       " stopped. Free some space, then send it again: it carries on where it stopped.");
  h.sendHost(m);
}

}  // namespace kx
