/*
 * Converts offers and their receive states to JSON for the settings and back. offerToJson nests
 * one recvToJson object per file index under "recv", and offerFromJson hands each of those to
 * recvFromJson. Writing takes the flushed view of a receive state, and reading fills both the live
 * and the flushed view from it, so a restored transfer starts from what was on the disk.
 */
#include "host/signal/offer_json.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "host/json/coerce.hpp"
#include "host/signal/files.hpp"

namespace kx {

namespace {

// Whole numbers as written (sizes and offsets past 2^53 keep every digit), anything else
// through the usual coercion.
std::int64_t intOf(const json::Value* v) {
  if (v && v->isNumber()) {
    const std::string& t = v->numberText();
    std::int64_t n = 0;
    // The whole token must parse: "1.5" stops at the point and "1e3" at the "e", so both go on to
    // the double path and give 1 and 1000.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec == std::errc() && end == t.data() + t.size()) return n;
  }
  double d = json::jsFloat(v);
  // NaN and infinity have no integer value and become 0; a fraction is cut toward zero.
  return std::isfinite(d) ? static_cast<std::int64_t>(d) : 0;
}

using json::boolMember;
using json::stringMember;

FileMeta fileFromJson(const json::Value& v) {
  FileMeta f;
  f.Name = stringMember(v, "name");
  f.Size = intOf(v.find("size"));
  f.Rel = stringMember(v, "rel");
  if (const json::Value* b = v.find("bundle"); b && b->isArray()) {
    for (const auto& e : b->arr()) f.Bundle.push_back(Entry{stringMember(e, "rel"), intOf(e.find("size"))});
  }
  return f;
}

std::optional<int> indexOf(const std::string& key) {
  int i = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), i);
  // Accepts a key only if all of it is a non-negative int: "7" gives 7, while "", "7x" and "-1"
  // give nothing.
  if (ec != std::errc() || end != key.data() + key.size() || i < 0) return std::nullopt;
  return i;
}

}  // namespace

json::Value recvToJson(const Recv& r) {
  json::Value v = json::Value::object();
  v.set("part", r.Part);
  v.set("finalPath", r.FinalPath);
  // Only what is on the disk: a restart resumes from these, so they must never run ahead
  // of the flushed bytes.
  json::Array ranges;
  // Each range becomes a two-element array, the only shape recvFromJson accepts.
  for (const auto& [a, b] : r.Flushed) ranges.push_back(json::Value(json::Array{a, b}));
  v.set("ranges", json::Value(std::move(ranges)));
  v.set("done", r.Done);
  if (r.FlushedEmpty) v.set("empty", true);
  if (!r.SavedAs.empty()) v.set("savedAs", r.SavedAs);
  if (!r.SavedList.empty()) v.set("savedList", json::stringArray(r.SavedList));
  if (!r.Dir.empty()) v.set("dir", r.Dir);
  if (!r.Tag.empty()) v.set("tag", r.Tag);
  if (!r.Saving.empty()) v.set("saving", r.Saving);
  return v;
}

json::Value offerToJson(const Offer& o) {
  json::Value v = json::Value::object();
  v.set("tid", o.Tid);
  v.set("from", o.From);
  v.set("to", o.To);
  v.set("fromName", o.FromName);
  v.set("files", filesToJson(o.Files));
  v.set("state", o.State);
  json::Value recv = json::Value::object();
  // JSON keys are strings, so the file index is written in decimal and indexOf parses it back.
  for (const auto& [i, r] : o.recv) recv.set(std::to_string(i), recvToJson(r));
  v.set("recv", std::move(recv));
  v.set("created", o.Created);
  if (o.HTTP) v.set("http", true);
  if (!o.Dir.empty()) v.set("dir", o.Dir);
  return v;
}

Recv recvFromJson(const json::Value& v) {
  Recv r;
  r.Part = stringMember(v, "part");
  r.FinalPath = stringMember(v, "finalPath");
  if (const json::Value* ranges = v.find("ranges"); ranges && ranges->isArray()) {
    for (const auto& p : ranges->arr()) {
      // A malformed pair is skipped alone; the other ranges still count.
      if (!p.isArray() || p.arr().size() != 2) continue;
      // addRange keeps the list sorted and merged even if the stored one was not.
      r.Ranges = addRange(std::move(r.Ranges), intOf(&p.arr()[0]), intOf(&p.arr()[1]));
    }
  }
  // Stored ranges were flushed before they were written, so both lists start out equal.
  r.Flushed = r.Ranges;
  r.Done = boolMember(v, "done");
  // As with the ranges, the live and the flushed flag restart from the one stored value.
  r.Empty = r.FlushedEmpty = boolMember(v, "empty");
  r.SavedAs = stringMember(v, "savedAs");
  if (const json::Value* list = v.find("savedList"); list && list->isArray()) {
    for (const auto& s : list->arr())
      if (s.isString()) r.SavedList.push_back(s.str());
  }
  r.Dir = stringMember(v, "dir");
  r.Tag = stringMember(v, "tag");
  r.Saving = stringMember(v, "saving");
  return r;
}

Offer offerFromJson(const json::Value& v) {
  Offer o;
  if (!v.isObject()) return o;
  o.Tid = stringMember(v, "tid");
  o.From = stringMember(v, "from");
  o.To = stringMember(v, "to");
  o.FromName = stringMember(v, "fromName");
  if (const json::Value* files = v.find("files"); files && files->isArray()) {
    for (const auto& f : files->arr()) o.Files.push_back(fileFromJson(f));
  }
  o.State = stringMember(v, "state");
  if (const json::Value* recv = v.find("recv"); recv && recv->isObject()) {
    for (const auto& [key, r] : recv->obj()) {
      // One bad key or non-object state drops only that file's progress, not the offer.
      if (auto i = indexOf(key); i && r.isObject()) o.recv[*i] = recvFromJson(r);
    }
  }
  o.Created = intOf(v.find("created"));
  o.HTTP = boolMember(v, "http");
  o.Dir = stringMember(v, "dir");
  return o;
}

}  // namespace kx
