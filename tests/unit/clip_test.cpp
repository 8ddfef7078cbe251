#include <gtest/gtest.h>

#include <string>

#include "clip/clip_history.hpp"
#include "clip/clip_text.hpp"
#include "clip/clip_watcher.hpp"
#include "host/json/coerce.hpp"

using namespace kx;

TEST(Clip, LinksCodesAndTexts) {
  struct Case {
    std::string text;
    const char* link;
    const char* kind;
  };
  const std::string longAddress = "https://example.org/" + std::string(5000, 'a');
  for (const auto& c : std::initializer_list<Case>{
           {"https://example.org/a?b=1", "https://example.org/a?b=1", "link"},
           {"  HTTP://Example.org \n", "HTTP://Example.org", "link"},
           {"http://ab", "http://ab", "link"},
           {"http://a", "", "text"},          // one character after the scheme is not enough
           {"http://é", "", "text"},          // nor is one character of two bytes
           {"http:///path", "", "text"},      // no host
           {"https://.example", "", "text"},  // nor a dot, ?, #, $ in its place
           {"https://?q", "", "text"},
           {"www.example.org", "https://www.example.org", "link"},
           {"WWW.Example.co.uk/x", "https://WWW.Example.co.uk/x", "link"},
           {"www.example", "", "text"},  // a name and a suffix are both needed
           {"www..org", "", "text"},
           {"see www.example.org", "", "text"},  // another word in front
           {"https://a.org b", "", "text"},
           {"https://a.org\u00a0b", "", "text"},  // a non-breaking space is white space too
           {longAddress, "", "text"},             // longer than a link may be
           {" 123456 ", "", "code"},
           {"1234", "", "code"},
           {"12345678", "", "code"},
           {"123", "", "text"},
           {"1234567890", "", "text"},
           {"12 34", "", "text"},
           {"\u3000"
            "4321\u2003",
            "", "code"},  // ideographic and em spaces around
           {"", "", "text"},
           {"hello", "", "text"},
       }) {
    EXPECT_EQ(clipLinkOf(c.text), c.link) << c.text.substr(0, 60);
    EXPECT_EQ(clipKindOf(c.text), c.kind) << c.text.substr(0, 60);
  }
}

TEST(Clip, TrimSpaceKeepsWhatIsNotSpace) {
  EXPECT_EQ(trimSpace(" \t\u00a0x y\u2029\n"), "x y");
  EXPECT_EQ(trimSpace("\u00a0\u3000"), "");
  EXPECT_EQ(trimSpace("\xff "), "\xff");  // a stray byte is no space
  EXPECT_EQ(trimSpace("é"), "é");
}

namespace {

json::Value entry(const std::string& id, const std::string& text) {
  json::Value e = json::Value::object();
  e.set("id", id);
  e.set("text", text);
  e.set("at", 1);
  return e;
}

std::string idsOf(const json::Value& list) {
  std::string out;
  for (const auto& e : list.arr()) out += json::jsString(e.find("id")) + ",";
  return out;
}

}  // namespace

TEST(Clip, HistoryIsNewestFirstBoundedAndUnique) {
  json::Value list = json::Value::array();
  for (int i = 0; i < 20; ++i) list = clipHistAdd(list, entry("c" + std::to_string(i), "t"), kMaxClipHistory);
  ASSERT_EQ(list.arr().size(), 20u);
  list = clipHistAdd(list, entry("c20", "new"), kMaxClipHistory);
  EXPECT_EQ(list.arr().size(), 20u);
  EXPECT_EQ(json::jsString(list.arr().front().find("id")), "c20");
  EXPECT_EQ(json::jsString(list.arr().back().find("id")), "c1") << "the oldest went";
  // An id already present moves to the front, once.
  list = clipHistAdd(list, entry("c5", "again"), kMaxClipHistory);
  EXPECT_EQ(idsOf(list).substr(0, 8), "c5,c20,c");
  EXPECT_EQ(idsOf(list).find(",c5,"), std::string::npos);
  // Whatever is not an entry in a stored list is left out.
  json::Value stored = json::Value::array();
  stored.push(json::Value("junk"));
  stored.push(entry("x", "kept"));
  EXPECT_EQ(idsOf(clipHistAdd(stored, entry("y", "t"), kMaxClipHistory)), "y,x,");
}

TEST(Clip, HistoryEntryIsCutClassifiedAndDated) {
  json::Value e = json::Value::object();
  e.set("id", "a");
  e.set("text", std::string(100000, 'x') + "é");
  auto list = clipHistAdd(json::Value(), e, kMaxClipHistory);
  const auto& added = list.arr().front();
  EXPECT_EQ(json::jsString(added.find("text")).size(), 100000u);
  EXPECT_EQ(json::jsString(added.find("kind")), "text");
  EXPECT_GT(json::jsInt(added.find("at")), 1600000000000);

  // Cut by characters, not bytes: 100,000 two-byte characters stay whole.
  std::string wide;
  for (int i = 0; i < 100001; ++i) wide += "é";
  e.set("text", wide);
  EXPECT_EQ(json::jsString(clipHistAdd(json::Value(), e, 20).arr().front().find("text")).size(), 200000u);
  e.set("text", " www.a.org ");
  EXPECT_EQ(json::jsString(clipHistAdd(json::Value(), e, 20).arr().front().find("kind")), "link");
}

TEST(Clip, WatcherSendsEachNewCopyOnceAndNeverEchoes) {
  ClipWatcher w;
  w.prime("at start");
  EXPECT_FALSE(w.changed("at start")) << "what was there at start is never sent";
  EXPECT_TRUE(w.changed("copy"));
  EXPECT_FALSE(w.changed("copy")) << "the same copy twice in a row goes once";
  EXPECT_FALSE(w.changed("  \n\t")) << "white space only";
  EXPECT_FALSE(w.changed(std::string(100001, 'x'))) << "more than 100,000 bytes";
  EXPECT_TRUE(w.changed(std::string(100000, 'x')));

  // An arrived clip the host wrote is not sent back, not even after another copy.
  w.setApplied("from phone");
  EXPECT_FALSE(w.changed("from phone"));
  EXPECT_TRUE(w.changed("something else"));
  EXPECT_FALSE(w.changed("from phone")) << "copied again: still the phone's clip";
  w.setApplied("another arrival");
  EXPECT_TRUE(w.changed("from phone")) << "a later arrival ends the first one's filter";
}
