// The clipboard rules against the table of cases that the dashboard's kxclip.js is checked
// against too (tests/js/kxclip.test.mjs): links, codes and texts, the history and the echo
// filter; below them the host's own cases (characters and bytes, not UTF-16 units).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "clip/clip_history.hpp"
#include "clip/clip_text.hpp"
#include "clip/clip_watcher.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"

using namespace kx;

namespace {

const json::Value& cases() {
  // Parsed once, on first use, and kept for the whole run, so references into it stay valid. A
  // file that cannot be opened reaches the parser as empty text.
  static const json::Value all = [] {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/tests/fixtures/clip-cases.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str());
    if (!parsed) throw std::runtime_error("clip-cases.json: " + parsed.error());
    return *parsed;
  }();
  return all;
}

const json::Array& table(std::string_view name) {
  const json::Value* list = cases().find(name);
  // Throws instead of returning an empty list, because a loop over no cases would pass without
  // checking anything.
  if (!list || !list->isArray()) throw std::runtime_error("clip-cases.json: no " + std::string(name));
  return list->arr();
}

// A case's "pad" [piece, count]: the piece repeated count times (empty without one).
std::string padOf(const json::Value& c) {
  // A pad of the wrong shape counts as none. ["ab", 3] gives "ababab", and a count of zero or less
  // gives nothing.
  const json::Value* pad = c.find("pad");
  if (!pad || !pad->isArray() || pad->arr().size() != 2) return {};
  std::string piece = json::jsString(pad->arr()[0]), out;
  for (std::int64_t i = json::jsInt(pad->arr()[1]); i > 0; --i) out += piece;
  return out;
}

std::string textOf(const json::Value& c) { return json::jsString(c.find("text")) + padOf(c); }

// Cuts at 60 bytes, possibly inside a character, which is fine for failure messages.
std::string shortly(const std::string& s) { return s.substr(0, 60); }

}  // namespace

TEST(Clip, LinksCodesAndTextsOfTheSharedTable) {
  for (const auto& c : table("kinds")) {
    const std::string text = textOf(c);
    std::string link = json::jsString(c.find("link"));
    // The pad belongs to the expected link only when the case names one. Added to an empty link,
    // it would turn "no link" into a link made of padding.
    if (!link.empty()) link += padOf(c);
    EXPECT_EQ(clipLinkOf(text), link) << shortly(text);
    EXPECT_EQ(clipKindOf(text), json::jsString(c.find("kind"))) << shortly(text);
  }
}

TEST(Clip, HistoryOfTheSharedTable) {
  for (const auto& c : table("history")) {
    const std::string name = json::jsString(c.find("name"));
    json::Value list = json::Value::array();
    if (const json::Value* stored = c.find("list")) list = *stored;
    // Fills the history through clipHistAdd itself, under the normal cap, so the case starts from
    // a list the function has built. The ids run c0, c1 and so on, which lets the expected ids
    // tell the entries apart.
    for (std::int64_t i = 0; i < json::jsInt(c.find("fill")); ++i) {
      json::Value e = json::Value::object();
      e.set("id", "c" + std::to_string(i));
      e.set("text", "t");
      e.set("at", 1);
      list = clipHistAdd(list, e, kMaxClipHistory);
    }
    json::Value entry = json::Value::object();
    for (const auto& [key, value] : c.find("add")->obj())
      if (key != "pad") entry.set(key, value);
    // Has to come after the loop, which copies the short text of the case; this puts the padded
    // text in its place.
    entry.set("text", textOf(*c.find("add")));
    const json::Value* max = c.find("max");
    list = clipHistAdd(list, entry, max ? static_cast<std::size_t>(json::jsInt(max)) : kMaxClipHistory);

    json::Value ids = json::Value::array();
    for (const auto& e : list.arr()) ids.push(json::jsString(e.find("id")));
    // Comparing the marshalled lists checks the ids, their order and their number at once.
    EXPECT_EQ(json::marshal(ids), json::marshal(*c.find("ids"))) << name;
    // Stops the test here, since front() on an empty list is undefined.
    ASSERT_FALSE(list.arr().empty()) << name;
    const json::Value& first = list.arr().front();
    if (const json::Value* want = c.find("first")) {
      for (const auto& [key, value] : want->obj()) {
        const json::Value* got = first.find(key);
        // Both sides are compared as text, so a number and a string that read the same count as
        // equal.
        EXPECT_TRUE(got && json::jsString(got) == json::jsString(value)) << name << ": " << key;
      }
    }
    if (const json::Value* length = c.find("textLength")) {
      // size() counts bytes, which equals the number of characters only while each takes one byte.
      EXPECT_EQ(json::jsString(first.find("text")).size(), static_cast<std::size_t>(json::jsInt(length))) << name;
    }
    if (json::truthy(c.find("dated"))) {
      EXPECT_GT(json::jsInt(first.find("at")), 1600000000000) << name;
    }
  }
}

TEST(Clip, WatcherOfTheSharedTable) {
  for (const auto& c : table("watcher")) {
    // A new watcher for each case, but one for all its steps: what prime, setApplied and earlier
    // changed calls leave behind decides the later answers.
    ClipWatcher w;
    int n = 0;
    for (const auto& step : c.find("steps")->arr()) {
      ++n;
      const std::string op = json::jsString(step.find("op")), text = textOf(step);
      if (op == "prime") w.prime(text);
      else if (op == "applied") w.setApplied(text);
      else {
        EXPECT_EQ(w.changed(text), json::truthy(step.find("want")))
            << json::jsString(c.find("name")) << ", step " << n << ": " << shortly(text);
      }
    }
  }
}

// Trimming has to go by whole characters: the no-break space and U+3000 take several bytes in
// UTF-8, while é, also more than one byte, must stay intact.
TEST(Clip, TrimSpaceKeepsWhatIsNotSpace) {
  EXPECT_EQ(trimSpace(" \t\u00a0x y\u2029\n"), "x y");
  EXPECT_EQ(trimSpace("\u00a0\u3000"), "");
  EXPECT_EQ(trimSpace("\xff "), "\xff");  // a stray byte is no space
  EXPECT_EQ(trimSpace("é"), "é");
}

// The host counts a clip's length in characters: 100,000 two-byte characters stay whole.
TEST(Clip, HistoryCutsByCharactersNotBytes) {
  json::Value e = json::Value::object();
  e.set("id", "a");
  std::string wide;
  for (int i = 0; i < 100001; ++i) wide += "é";
  e.set("text", wide);
  // 100,001 two-byte characters are cut to 100,000, which is 200,000 bytes. The null value passed
  // as the list serves as an empty history.
  EXPECT_EQ(json::jsString(clipHistAdd(json::Value(), e, 20).arr().front().find("text")).size(), 200000u);
  // One character too many again, but now the last takes two bytes: é is dropped whole and 100,000
  // bytes remain.
  e.set("text", std::string(100000, 'x') + "é");
  EXPECT_EQ(json::jsString(clipHistAdd(json::Value(), e, 20).arr().front().find("text")).size(), 100000u);
}

// ...and the watch's limit on what is shared by itself in bytes.
TEST(Clip, WatcherLimitIsInBytes) {
  ClipWatcher w;
  std::string wide;
  for (int i = 0; i < 50001; ++i) wide += "é";
  EXPECT_FALSE(w.changed(wide)) << "50,001 two-byte characters are more than 100,000 bytes";
  // Exactly 100,000 bytes, or 50,000 whole characters, still passes, so the limit is inclusive.
  // The refused text before it does not keep the same watcher from reporting this one.
  EXPECT_TRUE(w.changed(wide.substr(0, 100000)));
}
