/*
 * Opens and seals texts with a key that h.E derives from the other side's public key and a label
 * naming sender and receiver. Both ends must build the same label, or the text does not open.
 */
#include "host/signal/texts.hpp"

#include "host/host.hpp"
#include "host/signal/files.hpp"

namespace kx {

namespace {

// The order matters: opening puts the device first and sealing puts the host first, so each
// direction has its own label.
std::string textLabel(const std::string& from, const std::string& to) { return "kx1.1 text " + from + ">" + to; }

}  // namespace

std::expected<std::string, Error> openFromDevice(Host& h, const std::string& fromId, const std::string& fromPub,
                                                 const json::Value* enc) {
  auto sealed = decEnc(enc);
  if (!sealed) return fail("not sealed");
  auto key = h.E->hk(fromPub, textLabel(fromId, h.cfg.ID));
  if (!key) return std::unexpected(key.error());
  return crypto::openText(*key, sealed->n, sealed->c);
}

std::optional<std::string> openFromDeviceOrRefuseL(Host& h, Dev& device, const json::Value* enc,
                                                   std::string_view refusal) {
  auto text = openFromDevice(h, device.ID, device.Pub, enc);
  if (text) return std::move(*text);
  // Reached for every failure alike; the device hears only `refusal`, not which step failed.
  ++h.rejected;
  h.send(device, errorMessage(refusal));
  return std::nullopt;
}

json::Value errorMessage(std::string_view text) {
  json::Value m = json::Value::object();
  m.set("type", "error");
  m.set("message", text);
  return m;
}

std::expected<crypto::EncText, Error> sealForDevice(Host& h, const std::string& toId, const std::string& toPub,
                                                    const std::string& text) {
  auto key = h.E->hk(toPub, textLabel(h.cfg.ID, toId));
  if (!key) return std::unexpected(key.error());
  return crypto::sealText(*key, text);
}

}  // namespace kx
