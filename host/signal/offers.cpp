#include "host/signal/offers.hpp"

#include <algorithm>

#include "host/access/trust.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/background.hpp"
#include "host/signal/files.hpp"
#include "host/signal/offer_bounds.hpp"
#include "host/signal/offer_json.hpp"
#include "host/util/random_id.hpp"
#include "transfer/finish.hpp"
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
  o.seq = nextOfferSeq();
  boundOffersL(h, tid);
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

json::Value envelopeFromHostL(const Host& h, json::Value data) {
  json::Value env = json::Value::object();
  env.set("type", "msg");
  env.set("from", h.cfg.ID);
  env.set("fromName", h.cfg.Name);
  env.set("fromKind", h.kind);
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
    offer.acceptedIn = h.saveCfgNumbered();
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

namespace {

// The cleaned file list, encoded one file at a time: a list of 100,000 files as one tree
// of values would take several times the memory of its text just to be written out.
json::Value encodedFiles(const std::vector<FileMeta>& files) {
  std::string out = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) out += ',';
    json::marshalTo(out, fileToJson(files[i]));
  }
  out += ']';
  return json::Value::raw(std::move(out));
}

// What an offer to this host carries to the host window: the fields of an offer and
// nothing else a sender may have added (the window reads no more, and an offer kept for a
// window that is not there must not keep a sender's padding). "auto" is the host's alone
// to add: from a sender it would make the window skip asking.
json::Value offerForHost(const json::Value& data, const std::string& to, const Offer& offer) {
  json::Value out = json::Value::object();
  for (std::string_view key : {"kind", "tid"})
    if (const json::Value* v = data.find(key)) out.set(key, *v);
  out.set("to", to);
  out.set("files", encodedFiles(offer.Files));
  for (std::string_view key : {"mode", "rtc", "e2e"})
    if (const json::Value* v = data.find(key)) out.set(key, *v);
  return out;
}

// What an offer to another device carries: everything the sender put there, with "to"
// the target and the files as cleaned (the sender's list is not copied only to be
// replaced: it may hold 100,000 files).
json::Value offerForDevice(const json::Value& data, const std::string& to, const Offer& offer) {
  json::Value out = json::Value::object();
  auto& members = out.obj();
  members.reserve(data.obj().size() + 2);
  bool toPlaced = false;
  bool filesPlaced = false;
  for (const auto& [key, value] : data.obj()) {
    if (key == "to") {
      if (!std::exchange(toPlaced, true)) members.emplace_back("to", to);
    } else if (key == "files") {
      if (!std::exchange(filesPlaced, true)) members.emplace_back("files", encodedFiles(offer.Files));
    } else {
      members.emplace_back(key, value);
    }
  }
  if (!toPlaced) members.emplace_back("to", to);
  if (!filesPlaced) members.emplace_back("files", encodedFiles(offer.Files));
  return out;
}

// OnOffer, on the background pool; only the newest of a burst waits to run. The offer is
// read when the notice runs, so a waiting notice holds no copy of its file list.
void noticeOffer(Host& h, const std::string& tid, bool windowOpen) {
  std::weak_ptr<Host> weak = h.weak_from_this();
  h.offerNotices.post([weak, tid, windowOpen] {
    auto self = weak.lock();
    if (!self) return;
    json::Value offer;
    {
      std::lock_guard lock(self->mu);
      auto it = self->offers.find(tid);
      if (it == self->offers.end()) return;
      offer = offerToJson(it->second);
    }
    self->o.OnOffer(offer, windowOpen);
  });
}

}  // namespace

Offer* routeOffer(Host& h, Dev& device, const json::Value& data, bool overHTTP) {
  return routeOffer(h, device, data, textOrUndefined(data.find("to")), overHTTP);
}

Offer* routeOffer(Host& h, Dev& device, const json::Value& data, const std::string& to, bool overHTTP) {
  auto files = sanitizeFiles(data.find("files"));
  const std::string tid = textOrUndefined(data.find("tid"));
  // Transfer ids are chosen by senders; another device reusing one would take over (or
  // end) a transfer that is not its own, so only the same sender may replace an offer.
  if (auto it = h.offers.find(tid); it != h.offers.end() && it->second.From != device.ID) return nullptr;

  Offer& offer = recordOffer(h, device.ID, device.Name, tid, to, std::move(files));
  offer.HTTP = overHTTP;

  if (to != h.cfg.ID) {
    if (!h.sendTo(to, envelopeFrom(device, offerForDevice(data, to, offer)))) h.send(device, offlineDecline(to, tid));
    return &offer;
  }

  json::Value offerData = offerForHost(data, to, offer);

  // A trusted id counts only with the key it was trusted with.
  if (h.o.AcceptAll || trustedSenderL(h, device)) {
    accept(h, offer, true, nullptr);
    offerData.set("auto", true);
    h.sendHost(envelopeFrom(device, std::move(offerData)));
    return &offer;
  }

  json::Value env = envelopeFrom(device, std::move(offerData));
  const bool windowOpen = h.hostWindowConnectedL();
  if (windowOpen) {
    h.sendHost(env);
  } else {
    for (const auto& dropped : h.pending.push(tid, env))
      h.log("offer for the host window dropped, too many waiting:", dropped);
  }
  if (h.o.OnOffer) noticeOffer(h, tid, windowOpen);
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
    settleInterruptedSaves(o);
    offers[o.Tid] = std::move(o);
  }
}

}  // namespace kx
