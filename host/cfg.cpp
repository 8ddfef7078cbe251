/*
 * Converts the settings between Cfg and a JSON object, and reads or replaces the file that holds
 * them. Loading parses whatever part of the text is intact and then picks members one by one, so
 * one bad member doesn't cost the others. Saving is two separate steps: cfgToJson only builds the
 * value, and writeFileAtomic only replaces a file.
 */
#include "host/cfg.hpp"

#include <fstream>
#include <sstream>

#include "host/settings_file.hpp"
#include "platform/file.hpp"

namespace kx {

namespace {

// Skips elements that are not strings but keeps order and duplicates: ["a", 5, "a"] gives "a",
// "a".
std::vector<std::string> stringsOf(const json::Value& obj, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = obj.find(key);
  if (!v || !v->isArray()) return out;
  for (const auto& e : v->arr())
    if (e.isString()) out.push_back(e.str());
  return out;
}

std::map<std::string, std::string> stringMapOf(const json::Value& obj, std::string_view key) {
  std::map<std::string, std::string> out;
  const json::Value* v = obj.find(key);
  if (!v || !v->isObject()) return out;
  for (const auto& [k, e] : v->obj())
    if (e.isString()) out[k] = e.str();
  return out;
}

json::Value objectOf(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->isObject() ? *v : json::Value::object();
}

}  // namespace

Cfg cfgFromJson(const json::Value& v) {
  Cfg c;
  if (!v.isObject()) return c;
  c.ID = json::stringMember(v, "id");
  c.Name = json::stringMember(v, "name");
  c.Pin = json::stringMember(v, "pin");
  c.Priv = json::stringMember(v, "priv");
  c.Trusted = stringsOf(v, "trusted");
  c.TrustedKeys = stringMapOf(v, "trustedKeys");
  c.Offers = objectOf(v, "offers");
  c.Known = objectOf(v, "known");
  c.Pushes = objectOf(v, "pushes");
  c.ClipShare = stringsOf(v, "clipShare");
  c.ClipAuto = json::boolMember(v, "clipAuto");
  // Only the outer type is checked here; the elements are kept unexamined.
  if (const auto* clips = v.find("clips"); clips && clips->isArray()) c.Clips = *clips;
  c.SaveDir = json::stringMember(v, "saveDir");
  return c;
}

Cfg loadCfg(const std::string& path) {
  std::ifstream in(sys::fsPath(path), std::ios::binary);
  // A file that cannot be opened gives plain defaults, so the caller cannot tell it from a first
  // start.
  if (!in) return Cfg{};
  std::ostringstream text;
  text << in.rdbuf();
  return cfgFromJson(json::parsePartial(text.str()));
}

json::Value cfgToJson(const Cfg& c) {
  json::Value v = json::Value::object();
  v.set("id", c.ID);
  v.set("name", c.Name);
  v.set("pin", c.Pin);
  v.set("priv", c.Priv);
  v.set("trusted", json::stringArray(c.Trusted));
  json::Value keys = json::Value::object();
  for (const auto& [id, pub] : c.TrustedKeys) keys.set(id, pub);
  v.set("trustedKeys", std::move(keys));
  // A field set to another type in memory is written as an empty object, the shape cfgFromJson
  // expects.
  v.set("offers", c.Offers.isObject() ? c.Offers : json::Value::object());
  v.set("known", c.Known.isObject() ? c.Known : json::Value::object());
  // Left out when empty; loading then yields the same empty object.
  if (c.Pushes.isObject() && !c.Pushes.obj().empty()) v.set("pushes", c.Pushes);
  v.set("clipShare", json::stringArray(c.ClipShare));
  v.set("clipAuto", c.ClipAuto);
  v.set("clips", c.Clips.isArray() ? c.Clips : json::Value::array());
  if (!c.SaveDir.empty()) v.set("saveDir", c.SaveDir);
  return v;
}

bool writeFileAtomic(const std::string& path, std::string_view data) { return replaceFile(path, data).has_value(); }

}  // namespace kx
