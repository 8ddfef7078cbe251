// "to" envelopes: the host records the offers, accepts, declines and cancels it sees,
// opens texts and clips sent to it, seals texts its own window sends, and delivers
// everything else to the target as a "msg".
#include "apps/app_lookup.hpp"
#include "apps/push.hpp"
#include "clip/clip_ws.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/signal/files.hpp"
#include "host/signal/offers.hpp"
#include "host/signal/texts.hpp"
#include "host/signal/ws_parts.hpp"
#include "queue/queue_host.hpp"
#include "transfer/recv_parts.hpp"

namespace kx {

namespace {

// A sealed text from a device to this PC, shown in the host window.
void textToHostL(Host& h, Dev& device, const json::Value& d) {
  auto text = openFromDeviceOrRefuseL(h, device, d.find("enc"), "The host could not decrypt that text");
  if (!text) return;
  json::Value data = json::Value::object();
  data.set("kind", "text");
  data.set("text", *text);
  data.set("e2e", true);
  h.sendHost(envelopeFrom(device, std::move(data)));
}

// Seals a text typed in the host window for device `target`, in place: "text" becomes
// "enc". False (the host windows told why) when the device has no usable key.
bool sealTextForDeviceL(Host& h, const std::string& target, json::Value& d) {
  const Dev* receiver = nullptr;
  for (const auto& [token, dev] : h.devices) {
    if (dev.ID != target) continue;
    if (!receiver || (receiver->Pub.empty() && !dev.Pub.empty())) receiver = &dev;
  }
  if (!receiver || receiver->Pub.empty()) {
    h.sendHost(errorMessage("That device has no encryption key (old version?). Text not sent."));
    return false;
  }
  auto sealed = sealForDevice(h, target, receiver->Pub, json::jsString(d.find("text")));
  if (!sealed) {
    h.sendHost(errorMessage("That device has a bad encryption key. Text not sent."));
    return false;
  }
  d.set("enc", encToJson(*sealed));
  eraseMember(d, "text");
  return true;
}

void pushTextFromWindowL(Host& h, const std::string& app, const json::Value& d) {
  startPushText(h, app, json::jsString(d.find("text")));
}

// The receiver turned the offer down; the envelope itself is forwarded afterwards.
void noteDeclineL(Host& h, Dev& device, Offer& offer) {
  offer.State = "declined";
  if (forgetStoredOfferL(h, offer.Tid)) h.saveCfg();
  releaseReceivesL(h, offer);
  if (offer.From == h.cfg.ID) qDeclinedL(h, offer.Tid, device.Name);
}

// Either side ended the offer; the envelope itself is forwarded afterwards.
void noteCancelL(Host& h, Offer& offer) {
  offer.State = "cancelled";
  // A cancelled transfer must not come back as accepted after a restart.
  if (forgetStoredOfferL(h, offer.Tid)) h.saveCfg();
  // Nothing can resume it: its part files go once no request writes them.
  releaseReceivesL(h, offer);
}

}  // namespace

void routeEnvelopeL(Host& h, Dev& device, const json::Value& message, const json::Value& data) {
  const std::string target = textOrUndefined(message.find("to"));
  const std::string kind = json::jsString(data.find("kind"));
  // An offer may list 100,000 files: it is routed as it came, not copied first.
  if (kind == "offer") {
    if (!routeOffer(h, device, data, target, false))
      h.send(device, errorMessage("That transfer id belongs to another device. Offer not sent."));
    return;
  }
  json::Value d = data;
  d.set("to", target);
  const bool toHost = target == h.cfg.ID;

  Offer* offer = nullptr;
  if (const json::Value* tid = d.find("tid"); json::truthy(tid)) {
    if (auto it = h.offers.find(json::jsString(tid)); it != h.offers.end()) offer = &it->second;
  }
  if (offer && offer->To == device.ID && kind == "accept") {
    // A declined or cancelled offer stays ended: its sender hears of no accept, and
    // nothing may be downloaded or uploaded for it any more.
    if (!endedOffer(*offer)) accept(h, *offer, false, &d);
    return;
  }
  if (offer && offer->To == device.ID && kind == "decline") noteDeclineL(h, device, *offer);
  if (offer && kind == "cancel" && (offer->From == device.ID || offer->To == device.ID)) noteCancelL(h, *offer);

  if (kind == "clip" && toHost && !device.IsHost) return clipToHostL(h, device, d);
  if (kind == "clip" && device.IsHost) return clipFromWindowL(h, target, d);
  if (kind == "text" && toHost && !device.IsHost) return textToHostL(h, device, d);
  const bool toApp = appKnownL(h, target);
  if (kind == "text" && device.IsHost && !toApp && !sealTextForDeviceL(h, target, d)) return;

  if (!toHost || device.IsHost) {
    if (device.IsHost && toApp && kind == "text") return pushTextFromWindowL(h, target, d);
    // The window's Cancel on a push: the push is this host's own, not a device's.
    if (device.IsHost && toApp && kind == "cancel" && cancelPushL(h, target, json::jsString(d.find("tid")))) return;
    const bool delivered = h.sendTo(target, envelopeFrom(device, d));
    if (const json::Value* tid = d.find("tid"); !delivered && json::truthy(tid)) {
      const json::Value* to = message.find("to");
      h.send(device, offlineDecline(to ? *to : json::Value(), *tid));
    }
    return;
  }
  h.sendHost(envelopeFrom(device, std::move(d)));
}

}  // namespace kx
