/*
 * Turns the file lists peers send into records the host can keep, and turns those records back
 * into JSON. An incoming list goes through sanitizeFiles, which hands each item it keeps to
 * cleanFile; filesToJson and fileToJson lead the other way. The remaining helpers read, cut or
 * strip single values and share no state with the rest.
 */
#include "host/signal/files.hpp"

#include <algorithm>

#include "bundle/layout.hpp"
#include "host/json/coerce.hpp"

namespace kx {

namespace {

FileMeta cleanFile(const json::Value& item) {
  static const json::Value empty = json::Value::object();
  const json::Value& f = item.isObject() ? item : empty;
  const json::Value* name = f.find("name");
  const json::Value* rel = f.find("rel");
  FileMeta m;
  m.Name = json::truthy(name) ? json::jsString(name) : "";
  // A name that reads as no text (an object, say) still needs something to show and save.
  if (m.Name.empty()) m.Name = "file";
  // Falls back to the name as sent, not to the placeholder: {"size": 5} gives Name "file" and an
  // empty Rel. The cuts come later, so a name of 300 units stays whole in Rel while Name ends at
  // 255.
  m.Rel = json::truthy(rel) ? json::jsString(rel) : json::truthy(name) ? json::jsString(name) : "";
  m.Size = json::jsInt(f.find("size"));
  // A size past any disk is refused like any other unusable number: it would only
  // overflow the record arithmetic of uploads, relays and progress sums.
  if (m.Size > kMaxFileSize) m.Size = 0;
  m.Name = json::jsSlice(m.Name, kMaxFileNameUnits);
  m.Rel = json::jsSlice(m.Rel, kMaxFileRelUnits);
  // Checked against the size as limited above, so this must stay after it. A list that fails is
  // dropped without an error and the file is kept as a plain one.
  if (const json::Value* entriesValue = f.find("bundle"); json::truthy(entriesValue)) {
    if (auto entries = bundle::checkEntries(entriesValue, m.Size)) m.Bundle = std::move(*entries);
  }
  return m;
}

}  // namespace

std::vector<FileMeta> sanitizeFiles(const json::Value* value) {
  std::vector<FileMeta> files;
  if (!value || !value->isArray()) return files;
  const auto& items = value->arr();
  const std::size_t n = std::min(items.size(), kMaxOfferFiles);
  files.reserve(n);
  // A bad item still yields an entry, so positions here match those in the peer's list.
  for (std::size_t i = 0; i < n; ++i) files.push_back(cleanFile(items[i]));
  return files;
}

json::Value fileToJson(const FileMeta& file) {
  json::Value v = json::Value::object();
  v.set("name", file.Name);
  v.set("size", file.Size);
  v.set("rel", file.Rel);
  if (!file.Bundle.empty()) {
    json::Array entries;
    entries.reserve(file.Bundle.size());
    for (const auto& e : file.Bundle) {
      json::Value ev = json::Value::object();
      ev.set("rel", e.Rel);
      ev.set("size", e.Size);
      entries.push_back(std::move(ev));
    }
    v.set("bundle", json::Value(std::move(entries)));
  }
  return v;
}

json::Value filesToJson(const std::vector<FileMeta>& files) {
  json::Array a;
  a.reserve(files.size());
  for (const auto& f : files) a.push_back(fileToJson(f));
  return json::Value(std::move(a));
}

std::optional<crypto::EncText> decEnc(const json::Value* value) {
  if (!value || !value->isObject()) return std::nullopt;
  return crypto::EncText{json::jsString(value->find("n")), json::jsString(value->find("c"))};
}

json::Value encToJson(const crypto::EncText& enc) {
  json::Value v = json::Value::object();
  v.set("n", enc.n);
  v.set("c", enc.c);
  return v;
}

std::string textOrUndefined(const json::Value* value) { return value ? json::jsString(value) : "undefined"; }

// Stops at the byte that would start character n + 1: "aéb" with n = 2 returns its first 3 bytes,
// "aé". With n = 0 the result is empty.
std::string cutCodePoints(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a UTF-8 continuation byte starts a new character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// The key must not point into the object itself, since erasing moves the members while it is still
// being compared.
void eraseMember(json::Value& object, std::string_view key) {
  if (!object.isObject()) return;
  std::erase_if(object.obj(), [&](const json::Member& m) { return m.first == key; });
}

}  // namespace kx
