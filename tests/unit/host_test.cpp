/*
 * Tests parts of the host that can be checked without a running server: loading and saving its
 * settings, serving the web page, reading HTTP requests and deciding when to reopen the window.
 * Most tests walk a table of inputs and expected results through one function. The settings tests
 * that need a file work in a temporary folder, and the window test replaces the opener with a
 * counter and sets back the time of the last opening instead of waiting. No state passes from one
 * test to the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host/cfg.hpp"
#include "host/front.hpp"
#include "host/http/exchange.hpp"
#include "host/lite_app.hpp"
#include "tests/unit/support/host_fixtures.hpp"

using namespace kx;
using kx::testkit::TempDir;

namespace {

// A file that cannot be opened reads as an empty string, so it shows up as a mismatch in the
// comparison.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Cfg, NullListsLoadEmptyAndAreWrittenBackAsEmptyLists) {
  // The parse result is used unchecked because the literal is valid JSON.
  auto c = cfgFromJson(*json::parse(R"({"id":"a1","trusted":null,"clipShare":null,"clips":null,"offers":null})"));
  EXPECT_EQ(c.ID, "a1");
  std::string out = json::marshal(cfgToJson(c));
  EXPECT_NE(out.find(R"("trusted":[])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("clipShare":[])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("clips":[])"), std::string::npos) << out;
  // Offers are keyed by name, so their empty form is an object and not a list.
  EXPECT_NE(out.find(R"("offers":{})"), std::string::npos) << out;
  EXPECT_EQ(out.find("saveDir"), std::string::npos) << "an empty save folder is left out: " << out;
}

TEST(Cfg, DamagedFileKeepsWhatDecoded) {
  TempDir dir;
  auto path = dir.path / "tavrin-host.json";
  // The text breaks off after "pin":, and two values have the wrong type. What can be read stays:
  // "trusted" loses only the 5 and keeps "x" and "y", while "clipAuto" and "pin" fall back to
  // false and empty.
  std::ofstream(path) << R"({"id":"abcdef0123456789","name":"Desk","trusted":["x",5,"y"],"clipAuto":"yes","pin":)";
  Cfg c = loadCfg(path.string());
  EXPECT_EQ(c.ID, "abcdef0123456789");
  EXPECT_EQ(c.Name, "Desk");
  EXPECT_EQ(c.Trusted, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(c.ClipAuto);
  EXPECT_EQ(c.Pin, "");
}

TEST(Cfg, KeepsStoredOffersAndKnownAppsUnchanged) {
  // The 12.0 is the point of this case: a round trip through a plain number could write 12, and
  // the stored offer would no longer be the same text.
  const char* text = R"({"offers":{"t1":{"files":[{"size":12.0}]}},"known":{"a":{"url":"http://x"}}})";
  std::string out = json::marshal(cfgToJson(cfgFromJson(*json::parse(text))));
  EXPECT_NE(out.find(R"("offers":{"t1":{"files":[{"size":12.0}]}})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("known":{"a":{"url":"http://x"}})"), std::string::npos) << out;
}

TEST(Cfg, AtomicWriteReplacesWithPrivateModeAndLeavesNoTemporary) {
  TempDir dir;
  auto path = dir.path / "tavrin-host.json";
  // The file exists beforehand with mode 0644, so the 0600 found below shows that a replaced file
  // does not hand on its wider permissions.
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(writeFileAtomic(path.string(), "{\"new\":1}"));
  EXPECT_EQ(readFile(path), "{\"new\":1}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "tavrin-host.json.tmp"));
  // A missing parent folder makes the write fail; it is not created.
  EXPECT_FALSE(writeFileAtomic((dir.path / "missing" / "x.json").string(), "{}"));
}

TEST(Front, CleanWebPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The results have no leading slash, and ".." at the top is dropped instead of climbing:
  // "/a/../style.css" enters "a", leaves it and gives "style.css", while "/../../.." gives an
  // empty path.
  for (auto c : std::initializer_list<Case>{{"/index.html", "index.html"},
                                            {"/../style.css", "style.css"},
                                            {"/a/../style.css", "style.css"},
                                            {"//style.css", "style.css"},
                                            {"/./a/./b.js", "a/b.js"},
                                            {"/../../..", ""},
                                            {"/", ""},
                                            {"/img//x.svg", "img/x.svg"}}) {
    EXPECT_EQ(cleanWebPath(c.in), c.out) << c.in;
  }
}

TEST(Front, ContentTypes) {
  struct Case {
    const char* name;
    const char* type;
  };
  // "x.JPG" shows that the case of the extension does not matter. A missing or unknown extension
  // gives the general binary type.
  for (auto c : std::initializer_list<Case>{{"index.html", "text/html; charset=utf-8"},
                                            {"app.js", "text/javascript; charset=utf-8"},
                                            {"style.css", "text/css; charset=utf-8"},
                                            {"a.svg", "image/svg+xml"},
                                            {"m.webmanifest", "application/manifest+json"},
                                            {"e.wasm", "application/wasm"},
                                            {"x.JPG", "image/jpeg"},
                                            {"noext", "application/octet-stream"},
                                            {"a.unknownext", "application/octet-stream"}}) {
    EXPECT_EQ(contentTypeOf(c.name), c.type) << c.name;
  }
}

TEST(Front, BridgeScriptGoesBeforeTheFirstAppScript) {
  // Another script comes first and app.js appears twice, so the expected page shows both that
  // noble.js does not attract the insertion and that it happens once.
  std::string html =
      "<head></head><body><script src=\"noble.js\"></script>\n<script src=\"app.js\"></script>"
      "<script src=\"app.js\"></script></body>";
  std::string out = injectBridgeScript(html);
  EXPECT_EQ(out,
            "<head></head><body><script src=\"noble.js\"></script>\n<script src=\"lite.js\"></script>\n"
            "<script src=\"app.js\"></script><script src=\"app.js\"></script></body>");
  // A page without the app script comes back unchanged.
  EXPECT_EQ(injectBridgeScript("<p>no scripts</p>"), "<p>no scripts</p>");
}

TEST(Http, QueryParsing) {
  // Six fields give five pairs, because "bad=%zz" is dropped for its broken escape without
  // spoiling the rest. Repeated names are kept in order, so "t" appears twice, and "flag" without
  // "=" gets an empty value.
  auto q = http::parseQuery("t=abc&n=+12+&x=%41%42&bad=%zz&t=second&flag");
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[0], (std::pair<std::string, std::string>{"t", "abc"}));
  EXPECT_EQ(q[1].second, " 12 ");
  EXPECT_EQ(q[2].second, "AB");
  EXPECT_EQ(q[3], (std::pair<std::string, std::string>{"t", "second"}));
  EXPECT_EQ(q[4], (std::pair<std::string, std::string>{"flag", ""}));
  // An escape cut short gives no value at all. With false as the second argument "+" still becomes
  // a space, as the next line shows.
  EXPECT_FALSE(http::unescape("%4", false).has_value());
  EXPECT_EQ(http::unescape("a+b%2Fc", false).value(), "a+b/c");
}

TEST(Http, TargetGivesPathAndQuery) {
  struct Case {
    const char* target;
    const char* path;
    std::size_t queryPairs;
  };
  // A full URL loses its scheme and host, and one with no path gives "/". Escapes are decoded but
  // dot segments stay, so "/%2e%2e/secret.txt" becomes "/../secret.txt"; removing them is the work
  // of cleanWebPath. A path with a broken escape is kept as it came.
  for (auto c : std::initializer_list<Case>{{"/api/info", "/api/info", 0},
                                            {"/api/dl/t1/0?t=abc&x", "/api/dl/t1/0", 2},
                                            {"http://10.0.0.2:53530/api/ping?n=5", "/api/ping", 1},
                                            {"https://host", "/", 0},
                                            {"/%2e%2e/secret.txt", "/../secret.txt", 0},
                                            {"/bad%zzescape", "/bad%zzescape", 0}}) {
    http::Request r;
    r.setTarget(c.target);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.path, c.path) << c.target;
    EXPECT_EQ(r.query.size(), c.queryPairs) << c.target;
  }
}

TEST(Http, LoopbackAddresses) {
  struct Case {
    const char* addr;
    bool loopback;
  };
  // The whole 127.x.x.x range counts, also when written as an IPv4-mapped IPv6 address. An empty
  // address counts as remote, so a request whose sender is unknown gets no local standing.
  for (auto c : std::initializer_list<Case>{{"127.0.0.1", true},
                                            {"127.1.2.3", true},
                                            {"::1", true},
                                            {"::ffff:127.0.0.1", true},
                                            {"192.168.1.2", false},
                                            {"::ffff:10.0.0.1", false},
                                            {"", false}}) {
    http::Request r;
    r.remoteAddr = c.addr;
    EXPECT_EQ(r.fromLoopback(), c.loopback) << c.addr;
  }
}

TEST(LiteApp, ReopensOnlyWithoutAWindowAndNotWithin15Seconds) {
  int opened = 0;
  LiteApp app([&](const std::string&) { ++opened; }, [] { return std::string("http://127.0.0.1:1/?hostKey=k"); });
  app.open();  // the window opened at start-up counts as an opening
  app.onOffer(false);
  EXPECT_EQ(opened, 1) << "an offer within 15 s of the last opening opens nothing";
  // Sixteen seconds is just past the limit, so from here on the time no longer holds back an
  // opening.
  app.setLastOpen(LiteApp::Clock::now() - std::chrono::seconds(16));
  // Only the connected window prevents the opening now. This offer must not restart the 15 seconds
  // either, or the next one would open nothing.
  app.onOffer(true);
  EXPECT_EQ(opened, 1) << "a connected window shows the offer itself";
  app.onOffer(false);
  EXPECT_EQ(opened, 2);
  // The opening just before set the time anew, so this offer falls within the limit again.
  app.onOffer(false);
  EXPECT_EQ(opened, 2) << "of two offers less than 15 s apart only the first opens the window";
}
