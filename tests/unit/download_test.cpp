// Downloads of files this PC sends: naming and range rules, the walk over picked paths,
// sealed streaming over an in-memory exchange, and offering on a host without sockets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "crypto/records.hpp"
#include "host/host.hpp"
#include "host/json/coerce.hpp"
#include "host/util/random_id.hpp"
#include "tests/unit/support/host_fixtures.hpp"
#include "transfer/download.hpp"
#include "transfer/download_names.hpp"
#include "transfer/local.hpp"
#include "transfer/outbox.hpp"

namespace kx {
using testkit::FakeConn;
}

namespace fs = std::filesystem;

namespace kx {
namespace {

// Escaping works on bytes, not characters, so one character can grow into several escapes: the
// four-byte emoji comes out as twelve characters.
TEST(EncodeURIComponent, KeepsTheUnreservedSetAndEscapesEveryOtherByte) {
  // The last input is built with an explicit length, because a string made from the bare literal
  // would end at its leading zero byte and the case would be empty.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
      {"a b", "a%20b"},
      {"x/y?z=1&w#", "x%2Fy%3Fz%3D1%26w%23"},
      {"\"\\%+", "%22%5C%25%2B"},
      {"\xC3\xA9", "%C3%A9"},                // é: each UTF-8 byte, uppercase hex
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},  // an emoji beyond the BMP
      {std::string("\0\x1f", 2), "%00%1F"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeURIComponent(c.in), c.out) << c.in;
}

// The two names treat the same input differently. A space stays a space in the quoted name but is
// %20 in the starred one, and the five underscores after the h stand for é (two), the quote, the
// backslash and the tab.
TEST(Disposition, PlainNameReplacesWhatOldBrowsersMisreadAndFilenameStarKeepsAll) {
  EXPECT_EQ(disposition("a.txt"), "attachment; filename=\"a.txt\"; filename*=UTF-8''a.txt");
  // Quotes, a backslash, a tab and é (two bytes) become "_" each in the plain name.
  EXPECT_EQ(disposition("say \"h\xC3\xA9\"\\\t.kxenc"),
            "attachment; filename=\"say _h_____.kxenc\"; filename*=UTF-8''say%20%22h%C3%A9%22%5C%09.kxenc");
}

// A resumed download has to begin where a sealed record begins, and a record covers 65536 plain
// bytes. So 70000 goes down to 65536, and a start at or past 200000 goes down to 196608, which is
// three whole records.
TEST(RangeStart, RoundsDownToTheRecordAndClampsToTheSize) {
  // The ranged flag says that a usable header was given, not that the start moved: "bytes=0-" and
  // any resume of an empty file set it with start 0. The end of a range is not honoured, as the
  // case ending in 199999 expects nothing but a start.
  struct Case {
    std::string header;
    std::int64_t size, start;
    bool ranged;
  } cases[] = {
      {"", 200000, 0, false},
      {"bytes=0-", 200000, 0, true},
      {"bytes=70000-", 200000, 65536, true},
      {"bytes=131072-199999", 200000, 131072, true},
      {"bytes=999999999999999999999999-", 200000, 196608, true},  // clamped to the size
      {"bytes=200000-", 200000, 196608, true},
      {"bytes=-500", 200000, 0, false},  // suffix ranges are not resumes
      {"bytes=12", 200000, 0, false},
      {"items=5-", 200000, 0, false},
      {"bytes=5-", 0, 0, true},
  };
  for (const auto& c : cases) {
    auto r = rangeStart(c.header, c.size);
    EXPECT_EQ(r.start, c.start) << c.header;
    EXPECT_EQ(r.ranged, c.ranged) << c.header;
  }
}

// Gives each test a directory of its own under the system's temporary folder. The random part of
// the name keeps tests that run at the same time apart.
class WalkLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kx-walk-" + rid(16));
    fs::create_directories(root);
  }
  void TearDown() override {
    // With an error code, remove_all reports trouble here instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // walk that follows sees the full size.
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
  }
  static std::vector<std::string> rels(const std::vector<LocalFile>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& f : list) out.push_back(f.Rel);
    return out;
  }
  fs::path root;
};

// The deeper file is written first, so the expected order cannot come from the order of creation.
// Rel is the path below the second argument, joined with "/", and so starts with the picked
// folder's name.
TEST_F(WalkLocal, FolderGivesRelsUnderItsOwnNameInNameOrder) {
  write(root / "Photos" / "sub" / "b.jpg", 3);
  write(root / "Photos" / "a.jpg", 5);
  std::vector<LocalFile> list;
  ASSERT_TRUE(walkLocal((root / "Photos").string(), root.string(), list));
  EXPECT_EQ(rels(list), (std::vector<std::string>{"Photos/a.jpg", "Photos/sub/b.jpg"}));
  EXPECT_EQ(list[0].Name, "a.jpg");
  EXPECT_EQ(list[0].Size, 5);
  EXPECT_EQ(list[0].Path, (root / "Photos" / "a.jpg").string());
  EXPECT_EQ(list[1].Size, 3);
}

TEST_F(WalkLocal, SingleFileAndEmptyFolderAndMissingPath) {
  write(root / "one.txt", 0);
  fs::create_directories(root / "empty");
  std::vector<LocalFile> list;
  // The calls share one list because walkLocal appends to it. A file of zero bytes is listed,
  // while an empty folder succeeds and adds nothing.
  ASSERT_TRUE(walkLocal((root / "one.txt").string(), root.string(), list));
  ASSERT_TRUE(walkLocal((root / "empty").string(), root.string(), list));
  EXPECT_EQ(rels(list), (std::vector<std::string>{"one.txt"}));

  auto missing = walkLocal((root / "gone").string(), root.string(), list);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("gone"), std::string::npos) << missing.error();
  // The failed walk leaves the entry from the earlier picks in place.
  EXPECT_EQ(list.size(), 1u);
}

// Following the loop blindly would give d/loop/f.txt, d/loop/loop/f.txt and so on. The file must
// be listed once, and neither the dangling link nor the pipe may turn the walk into a failure.
TEST_F(WalkLocal, LinkLoopEndsAndPipesAreSkipped) {
  write(root / "d" / "f.txt", 1);
  fs::create_directory_symlink(root / "d", root / "d" / "loop");  // d holds itself
  fs::create_directory_symlink(root / "nowhere", root / "d" / "dangling");
  // A named pipe has no size to offer, and opening one for reading normally blocks until a writer
  // appears.
  ASSERT_EQ(::mkfifo((root / "d" / "pipe").c_str(), 0600), 0);
  std::vector<LocalFile> list;
  ASSERT_TRUE(walkLocal((root / "d").string(), root.string(), list));
  EXPECT_EQ(rels(list), (std::vector<std::string>{"d/f.txt"}));
}

TEST(AbsolutePath, TrailingSeparatorsGoSoTheParentIsThePickedItemsFolder) {
  EXPECT_EQ(absolutePath("/a/b/"), "/a/b");
  EXPECT_EQ(absolutePath("/a/./c/../b"), "/a/b");
  // The root is the exception to the trimming, since without its separator nothing would be left.
  EXPECT_EQ(absolutePath("/"), "/");
  EXPECT_FALSE(absolutePath(""));
  // The full result depends on the working directory of the test run, so the check stops at the
  // leading slash.
  EXPECT_TRUE(absolutePath("rel")->starts_with("/"));
}

}  // namespace
}  // namespace kx

// ---- serveSealed over an in-memory exchange ---------------------------------------------

namespace kx {
namespace {

// Keeps what a handler sends in plain fields, so a test can read the reply once the coroutine has
// ended. The request has no body: bodyDone is true from the start and readSome yields 0.
class MemoryExchange final : public http::Exchange {
 public:
  explicit MemoryExchange(http::Request r) : req_(std::move(r)) {}
  const http::Request& request() const override { return req_; }
  boost::asio::awaitable<std::expected<std::size_t, std::string>> readSome(std::span<char>) override { co_return 0; }
  bool bodyDone() const override { return true; }
  void setHeader(std::string_view n, std::string_view v) override { headers.emplace_back(n, v); }
  boost::asio::awaitable<bool> respond(int s, std::string b, bool) override {
    status = s;
    body = std::move(b);
    co_return true;
  }
  // Records the announced length without holding write to it. That lets a test compare the promise
  // with the bytes that came, which differ when a reply is cut short.
  boost::asio::awaitable<bool> begin(int s, std::optional<std::uint64_t> len) override {
    status = s;
    length = len;
    co_return true;
  }
  boost::asio::awaitable<bool> write(std::span<const char> b) override {
    body.append(b.data(), b.size());
    co_return true;
  }
  // Status 0 doubles as "nothing sent yet"; both respond and begin overwrite it.
  bool responded() const override { return status != 0; }
  void abort() override { aborted = true; }
  boost::asio::awaitable<std::shared_ptr<http::WsConnection>> acceptWebSocket(std::size_t) override {
    co_return nullptr;
  }

  http::Request req_;
  http::Pairs headers;
  int status = 0;
  bool aborted = false;
  std::optional<std::uint64_t> length;
  std::string body;
};

// Serves bytes i % 251 but fails at and after `failAt`, as a file cut short would.
class PatternReader final : public bundle::Reader {
 public:
  explicit PatternReader(std::int64_t failAt) : failAt_(failAt) {}
  Status ReadAt(std::span<std::uint8_t> buf, std::int64_t off) override {
    // A piece that crosses the limit fails as a whole. With failAt at 1.5 MiB, a 1 MiB read from
    // offset 1 MiB would end at 2 MiB and is refused, though half of it lies below the limit.
    if (off + static_cast<std::int64_t>(buf.size()) > failAt_) return fail("short read");
    // The value follows the offset in the file, not the place in the buffer. As 65536 is no
    // multiple of 251, records start differently: offset 0 holds 0 and offset 65536 holds 25, so
    // data sent from the wrong record shows up.
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>((off + i) % 251);
    return {};
  }
  void Close() override {}

 private:
  std::int64_t failAt_;
};

// An empty range adds no header at all, which makes the request an unranged one.
http::Request requestOf(std::string method, std::string range = "") {
  http::Request r;
  r.method = std::move(method);
  if (!range.empty()) r.headers.emplace_back("Range", std::move(range));
  return r;
}

struct Served {
  ServeOutcome out;
  std::vector<std::int64_t> progress;
  bool done = false;
};

// Runs one serveSealed call to its end on the calling thread. The callbacks and the coroutine hold
// references to locals, which is fine because io.run() returns before they go out of scope.
Served serve(MemoryExchange& ex, bundle::Reader& reader, std::int64_t size) {
  Served s;
  crypto::Key key{};
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // The ranged test passes the same 3 to sealRange for its expected bytes, so the two must
        // be changed together.
        s.out = co_await serveSealed(
            ex, reader, "f.bin", size, key, 3, [&] { s.done = true; },
            [&](std::int64_t off) { s.progress.push_back(off); });
      },
      boost::asio::detached);
  io.run();
  return s;
}

// The start of 70000 is rounded to 65536. Two full pieces bring the offset to 1114112 and 2162688,
// and the last piece holds the remaining 983140 bytes up to 3145828. Progress reports plain file
// offsets, not sealed bytes.
TEST(ServeSealed, RangedReplyIsTheSealedTailInMiBPieces) {
  const std::int64_t size = 3 * 1024 * 1024 + 100;
  MemoryExchange ex(requestOf("GET", "bytes=70000-"));
  PatternReader reader(size);
  Served s = serve(ex, reader, size);
  EXPECT_EQ(s.out.end, ServeEnd::done);
  EXPECT_TRUE(s.done);
  EXPECT_EQ(ex.status, 206);
  // Skipping record 0 takes one whole sealed record, with its added bytes, off the sealed size of
  // the file.
  EXPECT_EQ(ex.length, static_cast<std::uint64_t>(crypto::sealedSize(size) - crypto::kSealedRecord));
  EXPECT_EQ(ex.body.size(), *ex.length);
  EXPECT_EQ(s.progress, (std::vector<std::int64_t>{65536 + (1 << 20), 65536 + 2 * (1 << 20), size}));

  // The bytes are the records sealed one by one from record 1 on.
  crypto::Key key{};
  crypto::Gcm gcm(key);
  Bytes plain(static_cast<std::size_t>(size - 65536));
  reader.ReadAt(plain, 65536).value();
  Bytes want;
  crypto::sealRange(gcm, 3, size, 65536, plain, want);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const std::uint8_t*>(ex.body.data())));
}

TEST(ServeSealed, ReadFailureStopsShortWithoutDone) {
  const std::int64_t size = std::int64_t{3} << 20;
  MemoryExchange ex(requestOf("GET"));
  PatternReader reader(std::int64_t{1536} << 10);  // the second piece cannot be read whole
  Served s = serve(ex, reader, size);
  EXPECT_EQ(s.out.end, ServeEnd::failed);
  EXPECT_EQ(s.out.error, "short read");
  EXPECT_FALSE(s.done);
  // The status went out ahead of the first piece, so a later read error can no longer change it
  // and shows up as a body shorter than announced.
  EXPECT_EQ(ex.status, 200);
  EXPECT_EQ(s.progress, (std::vector<std::int64_t>{1 << 20}));
  EXPECT_LT(ex.body.size(), *ex.length);  // the reply is incomplete: the receiver must resume
}

TEST(ServeSealed, HeadAndPastTheEndSendNoBody) {
  MemoryExchange head(requestOf("HEAD", "bytes=0-"));
  // Both sizes used below lie within what this reader can serve, so a failed read cannot be the
  // reason for an empty body.
  PatternReader reader(1 << 20);
  Served h = serve(head, reader, 1000);
  EXPECT_EQ(h.out.end, ServeEnd::head);
  EXPECT_EQ(head.status, 206);
  // The 1000 plain bytes fit in one record, and sealing adds 16 bytes to it.
  EXPECT_EQ(head.length, 1016u);
  EXPECT_TRUE(head.body.empty());
  EXPECT_FALSE(h.done);

  // The start equals the size, which is exactly two records, so rounding down leaves nothing to
  // send. With a size of 200000 the same kind of request would still get the partial last record.
  MemoryExchange past(requestOf("GET", "bytes=131072-"));
  Served p = serve(past, reader, 131072);
  EXPECT_EQ(p.out.end, ServeEnd::pastEnd);
  EXPECT_EQ(past.status, 200);
  EXPECT_TRUE(past.body.empty());
  EXPECT_FALSE(p.done);
}

}  // namespace
}  // namespace kx

// ---- offerNow and offerMany on a host with in-memory connections -----------------------

namespace kx {
namespace {

// Builds a real host on the temporary directory and puts devices straight into its map, so offers
// run without sockets or pairing. What the host sends ends up in the FakeConn objects.
class Outbox : public WalkLocal {
 protected:
  void SetUp() override {
    // The base class creates root, and the paths below are built from it.
    WalkLocal::SetUp();
    HostOpts o;
    o.DataDir = (root / "data").string();
    o.DownloadDir = (root / "dl").string();
    auto made = Host::NewHost(std::move(o));
    ASSERT_TRUE(made) << made.error();
    h = *made;
    // This connection carries the host's own id and the host flag. It is the one that must hear of
    // sent offers.
    window = connect(h->cfg.ID, {}, true);
    // Ten 1 KiB files and one of 10 MiB (sparse: only sizes matter here).
    for (int i = 0; i < 10; ++i) write(root / "pick" / ("s" + std::to_string(i)), 1024);
    write(root / "pick" / "big", 0);
    fs::resize_file(root / "pick" / "big", 10 << 20);
  }
  void TearDown() override {
    // The test lets go of its host before the directory that holds the host's data is deleted.
    h.reset();
    WalkLocal::TearDown();
  }
  std::shared_ptr<FakeConn> connect(const std::string& id, std::vector<std::string> caps, bool isHost = false) {
    auto conn = std::make_shared<FakeConn>();
    Dev d;
    d.ID = id;
    d.Token = rid(32);
    d.IsHost = isHost;
    d.Caps = std::move(caps);
    d.socks.push_back(conn);
    std::lock_guard lock(h->mu);
    // The map takes a copy, so the device has to be complete by now, its connection included. The
    // returned pointer is the same connection, which lets a test see what arrived.
    h->devices[d.Token] = d;
    return conn;
  }
  std::shared_ptr<Host> h;
  std::shared_ptr<FakeConn> window;
};

TEST_F(Outbox, SmallFilesGoIntoOneBundleOnlyForReceiversThatTakeBundles) {
  auto bundler = connect("phone-b", {"e2e", "bundle"});
  auto plain = connect("phone-p", {"e2e"});
  const std::vector<std::string> pick{(root / "pick").string()};

  // With an empty tid the call picks one, which is read from the reply further down; a given tid
  // is used as it stands.
  auto a = offerNow(*h, "phone-b", pick, "");
  ASSERT_TRUE(a) << a.error();
  // The files count covers the picked files, 11, although the offer has two entries: the big file
  // and one bundle of ten. The bundled count is the number of bundles, not of files inside them.
  EXPECT_EQ(json::jsInt(a->find("files")), 11);
  EXPECT_EQ(json::jsInt(a->find("bundled")), 1);
  auto b = offerNow(*h, "phone-p", pick, "tid-plain");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(json::jsString(b->find("tid")), "tid-plain");
  EXPECT_EQ(json::jsInt(b->find("bundled")), 0);

  // The lock is held to the end of the test because listA and offer are references into the host's
  // maps.
  std::lock_guard lock(h->mu);
  const auto& listA = h->outbox.at(json::jsString(a->find("tid")));
  ASSERT_EQ(listA.size(), 2u);
  EXPECT_EQ(listA[0].Name, "big");
  EXPECT_EQ(listA[1].Name, "10 files (bundle)");
  EXPECT_EQ(listA[1].Paths.size(), 10u);
  EXPECT_EQ(h->outbox.at("tid-plain").size(), 11u);
  const Offer& offer = h->offers.at("tid-plain");
  EXPECT_EQ(offer.From, h->cfg.ID);
  EXPECT_EQ(offer.To, "phone-p");
  EXPECT_EQ(offer.State, "pending");
  EXPECT_EQ(bundler->ofType("msg").size(), 1u);
  EXPECT_EQ(plain->ofType("msg").size(), 1u);
  EXPECT_EQ(window->ofType("sent-offer").size(), 2u);
}

TEST_F(Outbox, OfflineAndEmptyPicksFailWithoutAnOffer) {
  fs::create_directories(root / "nothing");
  auto offline = offerNow(*h, "nobody", {(root / "pick").string()}, "tid-off");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "device offline");
  // The device is as unknown as in the first call, yet the error is another one: an empty pick is
  // reported before the receiver is looked at.
  auto none = offerNow(*h, "nobody", {(root / "nothing").string()}, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no files");
  std::lock_guard lock(h->mu);
  // The tid was chosen by the test so that an offer left behind could be found under it.
  EXPECT_FALSE(h->offers.contains("tid-off"));
}

// One success is enough for ok to be true, with the failures then told in the error text. Empty
// pieces between commas are skipped, so "," has no receiver at all, and "room" is taken as a
// special word rather than a device id.
TEST_F(Outbox, OfferManyCountsSuccessesAndReportsTheFirstFailure) {
  connect("a", {"e2e"});
  const std::vector<std::string> pick{(root / "pick" / "s1").string()};
  struct Case {
    std::string to, want;
  } cases[] = {
      {"a,b", R"({"ok":true,"sent":1,"error":"1 device(s) failed: device offline"})"},
      {",a,", R"({"ok":true,"sent":1})"},
      {"b", R"({"ok":false,"error":"device offline"})"},
      {",", R"({"ok":false,"error":"nothing sent"})"},
      {"room", R"({"ok":false,"error":"no room"})"},
  };
  // The replies are compared as text, so the order of their fields counts too.
  for (const auto& c : cases) EXPECT_EQ(json::marshal(offerMany(*h, c.to, pick)), c.want) << c.to;
}

}  // namespace
}  // namespace kx
