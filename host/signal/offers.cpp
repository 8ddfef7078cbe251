#include "host/signal/offers.hpp"

#include <algorithm>

#include "host/access/trust.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/background.hpp"
#include "host/signal/files.hpp"
#include "host/signal/offer_json.hpp"
#include "host/util/random_id.hpp"
#include "transfer/recv_parts.hpp"

namespace kx {

Offer& recordOffer(Host& h, const std::string& from, const std::string& fromName, const std::string& tid,
                   const std::string& to, std::vector<FileMeta> files) {
  Offer& o = h.offers[tid];
  // The receive states of the offer this one replaces can never be resumed.
  releaseReceivesL(h, o);
  o = Offer{};
  o.Tid = tid;
  o.From = from;
  o.To = to;
  o.FromName = fromName;
  o.Files = std::move(files);
  o.State = "pending";
  o.Created = nowMs();
  return o;
}

json::Value envelopeFrom(const Dev& device, json::Value data) {
  json::Value env = json::Value::object();
  env.set("type", "msg");
  env.set("from", device.ID);
  env.set("fromName", device.Name);
  env.set("fromKind", device.Kind);
  env.set("data", std::move(data));
  return env;
}

json::Value offlineDecline(json::Value from, json::Value tid) {
  json::Value data = json::Value::object();
  data.set("kind", "decline");
  data.set("tid", std::move(tid));
  data.set("reason", "offline");
  json::Value msg = json::Value::object();
  msg.set("type", "msg");
  msg.set("from", std::move(from));
  msg.set("data", std::move(data));
  return msg;
}

void storeOfferL(Host& h, const Offer& offer) {
  if (!h.cfg.Offers.isObject()) h.cfg.Offers = json::Value::object();
  h.cfg.Offers.set(offer.Tid, offerToJson(offer));
}

bool forgetStoredOfferL(Host& h, const std::string& tid) {
  if (!h.cfg.Offers.isObject() || !h.cfg.Offers.find(tid)) return false;
  eraseMember(h.cfg.Offers, tid);
  return true;
}

void accept(Host& h, Offer& offer, bool automatic, const json::Value* data) {
  offer.State = "accepted";
  if (offer.To == h.cfg.ID) {
    storeOfferL(h, offer);
    h.saveCfg();
  }
  json::Value d = data && data->isObject() ? *data : json::Value::object();
  d.set("kind", "accept");
  d.set("tid", offer.Tid);
  d.set("auto", automatic);
  json::Value msg = json::Value::object();
  msg.set("type", "msg");
  msg.set("from", offer.To);
  msg.set("data", std::move(d));
  h.sendTo(offer.From, msg);
}

Offer* routeOffer(Host& h, Dev& device, const json::Value& data, bool overHTTP) {
  auto files = sanitizeFiles(data.find("files"));
  const std::string tid = textOrUndefined(data.find("tid"));
  const std::string to = textOrUndefined(data.find("to"));
  // Transfer ids are chosen by senders; another device reusing one would take over (or
  // end) a transfer that is not its own, so only the same sender may replace an offer.
  if (auto it = h.offers.find(tid); it != h.offers.end() && it->second.From != device.ID) return nullptr;

  Offer& offer = recordOffer(h, device.ID, device.Name, tid, to, std::move(files));
  offer.HTTP = overHTTP;

  json::Value offerData = data;
  offerData.set("files", filesToJson(offer.Files));

  if (to != h.cfg.ID) {
    if (!h.sendTo(to, envelopeFrom(device, offerData))) h.send(device, offlineDecline(to, tid));
    return &offer;
  }

  // A trusted id counts only with the key it was trusted with.
  if (h.o.AcceptAll || trustedSenderL(h, device)) {
    accept(h, offer, true, nullptr);
    offerData.set("auto", true);
    h.sendHost(envelopeFrom(device, std::move(offerData)));
    return &offer;
  }

  json::Value env = envelopeFrom(device, std::move(offerData));
  const bool windowOpen = h.hostWindowConnectedL();
  if (windowOpen) h.sendHost(env);
  else h.pending.push_back(std::move(env));
  if (h.o.OnOffer) {
    inBackground([cb = h.o.OnOffer, o = offerToJson(offer), windowOpen] { cb(o, windowOpen); });
  }
  return &offer;
}

void Host::loadStoredOffersL() {
  if (!cfg.Offers.isObject()) return;
  for (const auto& [key, stored] : cfg.Offers.obj()) {
    if (!stored.isObject()) continue;
    // offerFromJson leaves every receive state with no active writer and, where the
    // ranges were missing, an empty range list: nothing is being written at start.
    Offer o = offerFromJson(stored);
    if (o.Tid.empty()) o.Tid = key;
    offers[o.Tid] = std::move(o);
  }
}

}  // namespace kx
