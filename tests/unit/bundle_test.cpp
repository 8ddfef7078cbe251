// Bundle stream layout, the check of offered lists, the writer, the readers and planning.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "bundle/bundle.hpp"
#include "crypto/encoding.hpp"
#include "host/json/coerce.hpp"

namespace kx::bundle {
namespace {

namespace fs = std::filesystem;

// Used to compare and print bytes, as many of them are not printable.
std::string hex(ByteView b) { return crypto::hexOf(b); }

// A folder of its own for each test, removed with everything in it. Tests declare it before their
// writer, so the writer is destroyed first, while its folder still exists.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kx-bundle-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and tmpl holds the real name afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // With an error code remove_all reports a failure there instead of throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A missing file reads as an empty string, so a test that cares about the difference must check
// that the file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary and closes at the end of this statement, so the data can be read
  // back as soon as the function returns. Existing contents are replaced.
  std::ofstream(path, std::ios::binary) << data;
}

// Contents that tell entries apart: the first letter moves on by 7 per entry, so entry 0 starts
// "abc" and entry 1 starts "hij". Bytes written to the wrong file or offset therefore show up. The
// pattern repeats after 26 entries.
std::string dataOf(std::size_t entry, std::int64_t size) {
  std::string s(static_cast<std::size_t>(size), '\0');
  for (std::int64_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (entry * 7 + i) % 26);
  return s;
}

// The stream of `entries` with dataOf() as contents, assembled independently of walkLay.
Bytes streamOf(const std::vector<Entry>& entries) {
  Bytes s;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Bytes h = bndHeader(entries[i].Rel, entries[i].Size);
    s.insert(s.end(), h.begin(), h.end());
    std::string d = dataOf(i, entries[i].Size);
    s.insert(s.end(), d.begin(), d.end());
  }
  // The end mark is taken from the code under test. Its bytes are checked against fixed hex in the
  // Layout tests.
  Bytes end = layoutOf(entries).End;
  s.insert(s.end(), end.begin(), end.end());
  return s;
}

// For tests whose final names are known to be free: Finish gets each name back unchanged.
std::string noUnique(const std::string& p) { return p; }

// ---------- Header text ----------

TEST(JsStr, WritesWhatABrowserSerializerWrites) {
  // Both sides must write the same bytes, so only quotes, backslashes and control characters are
  // escaped; 0x7f, "/", "<" and valid UTF-8 pass through. Every byte of a malformed sequence
  // becomes its own U+FFFD: the cut-short e2 82 gives two of them, not one.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a.txt", R"("a.txt")"},
      {"tab\there \"q\" \xc3\xa9", "\"tab\\there \\\"q\\\" \xc3\xa9\""},
      {"x\\y/<&>\x7f", "\"x\\\\y/<&>\x7f\""},
      {std::string("\x01\b\f\n\r\x1f\x00", 7), R"("\u0001\b\f\n\r\u001f\u0000")"},
      {"\xf0\x9f\x8c\x8d \xe2\x80\xa8", "\"\xf0\x9f\x8c\x8d \xe2\x80\xa8\""},  // emoji, U+2028 unchanged
      {"\xff", "\"\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // cut short
  };
  // The input is shown as hex on failure, since several cases are not valid text.
  for (auto& c : cases) EXPECT_EQ(jsStr(c.in), c.out) << hex(asBytes(c.in));
}

TEST(Layout, OneSmallEntryMatchesTheWorkedExample) {
  Bytes h = bndHeader("a.txt", 5);
  // Eight bytes come before the text, which is 19 bytes long: 8 + 19 = 27.
  EXPECT_EQ(h.size(), 27u);
  // The first four bytes are fixed and the next four hold the text length, high byte first: 0x13
  // is 19.
  EXPECT_EQ(hex(h), "4b58423100000013" + hex(asBytes(R"({"p":"a.txt","s":5})")));
  Layout lay = layoutOf({{"a.txt", 5}});
  EXPECT_EQ(lay.Items[0].HOff, 0);
  // The data follows its header directly: 27 + 5 gives the end mark at 32, and its 8 bytes make a
  // total of 40.
  EXPECT_EQ(lay.Items[0].DOff, 27);
  EXPECT_EQ(lay.EndOff, 32);
  EXPECT_EQ(lay.Total, 40);
  // The end mark has the same form, but its last four bytes hold the number of entries.
  EXPECT_EQ(hex(lay.End), "4b58424500000001");
}

TEST(Layout, TabQuoteAndAccentAreEscapedByteForByte) {
  Bytes h = bndHeader("t\t\"\xc3\xa9", 1);
  // Skips the fixed bytes and the length, leaving only the JSON text.
  std::string text(h.begin() + 8, h.end());
  EXPECT_EQ(text, "{\"p\":\"t\\t\\\"\xc3\xa9\",\"s\":1}");
}

TEST(Layout, EmptyListIsOnlyTheEndMark) {
  Layout lay = layoutOf({});
  // A layout of no entries is well formed, though checkEntries refuses such an offer.
  EXPECT_EQ(lay.Total, 8);
  EXPECT_EQ(hex(lay.End), "4b58424500000000");
}

// ---------- Offered lists ----------

json::Value listOf(const std::vector<std::pair<json::Value, json::Value>>& items) {
  json::Value arr = json::Value::array();
  for (auto& [rel, size] : items) {
    json::Value o = json::Value::object();
    // A null leaves the member out altogether, so a missing name can be told apart from an empty
    // one.
    if (!rel.isNull()) o.set("rel", rel);
    if (!size.isNull()) o.set("size", size);
    arr.push(o);
  }
  return arr;
}

// The offered size must equal the total worked out from the list: "a.txt" with 5 bytes needs
// exactly 40, so 39 and 41 both fail.
TEST(CheckEntries, AcceptsOnlyListsThatAddUp) {
  json::Value one = listOf({{"a.txt", 5}});
  EXPECT_EQ(checkEntries(&one, 40), (std::vector<Entry>{{"a.txt", 5}}));
  struct Case {
    const char* why;
    json::Value v;
    std::int64_t size;
  } bad[] = {
      {"one byte less", one, 41},
      {"one byte more", one, 39},
      {"empty list", json::Value::array(), 8},
      {"not an array", json::Value::object(), 40},
      {"null", json::Value(), 40},
      {"absurd size", one, INT64_MAX},
      {"negative size", one, -1},
      {"a file of 1e300 bytes", listOf({{"a", json::Value::number("1e300")}, {"b", 1}}), 100},
  };
  // The empty list is offered with 8, its true total, so it is refused for being empty and not for
  // its size. The 1e300 case checks that an enormous number does not wrap round into a sum that
  // fits.
  for (auto& c : bad) EXPECT_FALSE(checkEntries(&c.v, c.size)) << c.why;
  EXPECT_FALSE(checkEntries(nullptr, 40));
}

// Odd items are repaired, not refused. A missing or empty name becomes "file", the number 12
// becomes "12", the string "4" counts as 4, a negative size becomes 0 and 2.7 is cut to 2.
TEST(CheckEntries, CleansEachItemTheWayAPeerMeantIt) {
  json::Value v = listOf({{json::Value(), 3},
                          {"", 2},
                          {json::Value::number("12"), json::Value("4")},
                          {"neg", -3},
                          {"frac", json::Value::number("2.7")}});
  // Items that are not objects become empty entries called "file". Dropping them would shift the
  // index of everything after them.
  v.push(json::Value("not an object"));
  v.push(json::Value(7));
  std::vector<Entry> want = {{"file", 3}, {"file", 2}, {"12", 4}, {"neg", 0}, {"frac", 2}, {"file", 0}, {"file", 0}};
  // The total is that of the repaired list, since the headers in the stream are built from the
  // repaired names and sizes.
  auto got = checkEntries(&v, layoutOf(want).Total);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, want);
}

// The name has 600 + 300 * 2 = 1200 units. A cut at 1000 keeps all 600 accents and 200 emoji, so
// it falls between characters and splits no surrogate pair. In bytes that is 1200 + 800 = 2000, so
// a limit counted in bytes would give another total.
TEST(CheckEntries, CutsLongPathsToAThousandUtf16Units) {
  std::string rel;
  for (int i = 0; i < 600; ++i) rel += "\xc3\xa9";          // 1 unit each
  for (int i = 0; i < 300; ++i) rel += "\xf0\x9f\x8c\x8d";  // 2 units each
  json::Value v = listOf({{rel, 1}});
  std::string cut = json::jsSlice(rel, 1000);
  auto got = checkEntries(&v, layoutOf({{cut, 1}}).Total);
  ASSERT_TRUE(got);
  EXPECT_EQ(json::utf16Length((*got)[0].Rel), 1000u);
}

TEST(CheckEntries, CountLimitIsAHundredThousand) {
  // The total is right in both runs, so only the count can make the difference. The same name
  // 100000 times is accepted, as names need not be unique.
  for (std::size_t n : {std::size_t{100000}, std::size_t{100001}}) {
    json::Value v = json::Value::array();
    std::vector<Entry> want;
    for (std::size_t i = 0; i < n; ++i) {
      json::Value o = json::Value::object();
      o.set("rel", "f");
      o.set("size", 0);
      v.push(std::move(o));
      want.push_back({"f", 0});
    }
    EXPECT_EQ(checkEntries(&v, layoutOf(want).Total).has_value(), n == 100000) << n;
  }
}

// ---------- Walking a range ----------

struct Seen {
  Piece kind;
  int index;
  // The offset counts from the start of the piece, not of the stream. The end mark belongs to no
  // entry and has index -1.
  std::int64_t off, count;
  bool operator==(const Seen&) const = default;
};

// The layout in numbers: header a 0 to 23, its data to 28, header e to 51, header b to 74, its
// data to 77, end mark to 85. An entry of size 0 gives a header piece but no data piece.
TEST(WalkLay, SplitsRangesIntoPieces) {
  // Headers: "a" 5 → 8+15=23 bytes; "e" 0 → 23; "b" 3 → 23.
  Layout lay = layoutOf({{"a", 5}, {"e", 0}, {"b", 3}});
  ASSERT_EQ(lay.Items[1].HOff, 28);
  ASSERT_EQ(lay.Items[2].HOff, 51);
  ASSERT_EQ(lay.EndOff, 77);
  using P = Piece;
  // For example, 15 bytes from offset 10 are the last 13 bytes of the first header and then 2
  // bytes of data. A length of 0 gives no pieces and still succeeds.
  struct Case {
    std::int64_t off, len;
    std::vector<Seen> want;
  } cases[] = {
      {0,
       85,
       {{P::head, 0, 0, 23},
        {P::data, 0, 0, 5},
        {P::head, 1, 0, 23},
        {P::head, 2, 0, 23},
        {P::data, 2, 0, 3},
        {P::end, -1, 0, 8}}},
      {10, 15, {{P::head, 0, 10, 13}, {P::data, 0, 0, 2}}},  // starts mid-header
      {30, 30, {{P::head, 1, 2, 21}, {P::head, 2, 0, 9}}},   // passes over the empty entry
      {75, 5, {{P::data, 2, 1, 2}, {P::end, -1, 0, 3}}},
      {80, 5, {{P::end, -1, 3, 5}}},
      {40, 0, {}},
  };
  for (auto& c : cases) {
    std::vector<Seen> got;
    // An empty Status tells the walk to go on.
    auto r = walkLay(lay, c.off, c.len, [&](Piece k, int i, std::int64_t o, std::int64_t n) -> Status {
      got.push_back({k, i, o, n});
      return {};
    });
    EXPECT_TRUE(r) << c.off;
    EXPECT_EQ(got, c.want) << c.off << "+" << c.len;
  }
}

TEST(WalkLay, RangesPastTheEndOverrun) {
  Layout lay = layoutOf({{"a", 5}});
  auto none = [](Piece, int, std::int64_t, std::int64_t) -> Status { return {}; };
  for (auto [off, len] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{lay.Total, 1}, {lay.Total + 10, 1}, {-1, 2}}) {
    // Starting exactly at the end is already an overrun when a byte is wanted, and so is a
    // negative start, even though the range -1 to 1 touches the first byte.
    auto r = walkLay(lay, off, len, none);
    ASSERT_FALSE(r) << off;
    EXPECT_EQ(r.error().message, "bundle overrun");
  }
  // A range that runs past the end passes the part inside, then overruns.
  std::int64_t endBytes = 0;
  // The overrun is found only after the 8 bytes of the end mark have been handed over. Callers
  // must therefore expect to have handled some pieces by the time the error comes.
  auto past = walkLay(lay, lay.EndOff, 100, [&](Piece, int, std::int64_t, std::int64_t n) -> Status {
    endBytes += n;
    return {};
  });
  EXPECT_EQ(past.error().message, "bundle overrun");
  EXPECT_EQ(endBytes, 8);
  // An error from the callback ends the walk and reaches the caller unchanged.
  auto r = walkLay(lay, 0, 10, [](Piece, int, std::int64_t, std::int64_t) -> Status { return fail("stop"); });
  EXPECT_EQ(r.error().message, "stop");
}

// ---------- Writer ----------

std::vector<Entry> sampleEntries() {
  // One entry for each awkward case: a name with a folder, an empty file, a name that needs
  // escaping with data much larger than its header, and a single byte just before the end mark.
  return {{"dir/one.txt", 100}, {"empty.bin", 0}, {"t\t\"\xc3\xa9.txt", 70000}, {"last", 1}};
}

// The index in front keeps equal names apart. None of these folders exist yet, so the writer has
// to make them, including the one that comes from "dir/one.txt".
std::vector<std::string> finalsIn(const TempDir& dir, const std::vector<Entry>& entries) {
  std::vector<std::string> f;
  for (std::size_t i = 0; i < entries.size(); ++i)
    f.push_back(dir / ("out/" + std::to_string(i) + "-" + entries[i].Rel));
  return f;
}

TEST(BundleWriter, WritesEachEntryInAnyOrderAndFinishes) {
  auto entries = sampleEntries();
  Bytes stream = streamOf(entries);
  // The whole stream at once passes every kind of piece in one call. Chunks of 7 are shorter than
  // the 8 bytes in front of a header's text, so each header arrives in several parts.
  for (std::size_t chunk : {stream.size(), std::size_t{1000}, std::size_t{7}}) {
    TempDir dir;
    auto w = newBundleWriter(entries, finalsIn(dir, entries), "t1");
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < stream.size(); at += chunk) starts.push_back(at);
    // The fixed seed gives the same order on every run, so a failure can be repeated.
    std::shuffle(starts.begin(), starts.end(), std::mt19937(42));
    for (auto at : starts) {
      auto r =
          w->Write(ByteView(stream).subspan(at, std::min(chunk, stream.size() - at)), static_cast<std::int64_t>(at));
      ASSERT_TRUE(r) << r.error().message;
    }
    auto finished = w->Finish(noUnique);
    ASSERT_TRUE(finished) << finished.error().message;
    const auto& saved = *finished;
    ASSERT_EQ(saved.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The empty entry never receives a data piece, so its file has to be made without one.
      ASSERT_TRUE(fs::exists(saved[i])) << saved[i] << " (a 0-byte entry too)";
      EXPECT_EQ(readFile(saved[i]), dataOf(i, entries[i].Size)) << i;
      // Finish moves the part files to their final names and leaves no copy behind.
      EXPECT_FALSE(fs::exists(w->partPaths()[i]));
    }
  }
}

TEST(BundleWriter, ChecksHeaderBytesOnlyWhereTheyPass) {
  auto entries = sampleEntries();
  Bytes stream = streamOf(entries);
  Layout lay = layoutOf(entries);
  TempDir dir;
  auto w = newBundleWriter(entries, finalsIn(dir, entries), "t");
  // An upload that starts in the middle of the third header.
  std::int64_t from = lay.Items[2].HOff + 5;
  // This write is accepted though the first two headers have not been seen: only the header bytes
  // inside the range are compared.
  EXPECT_TRUE(w->Write(ByteView(stream).subspan(static_cast<std::size_t>(from), 100), from));

  struct Case {
    const char* why;
    std::int64_t at;
  } bad[] = {
      {"magic", 0},
      {"length", 5},
      {"text", lay.Items[2].HOff + 20},
      {"end magic", lay.EndOff},
      {"end count", lay.Total - 1},
  };
  for (auto& c : bad) {
    Bytes changed(stream.begin() + c.at, stream.begin() + c.at + 1);
    // Flips one bit of a single correct byte, and writes that byte alone. This shows that each
    // part of a header is compared by itself: magic, length, text and both halves of the end mark.
    changed[0] ^= 1;
    auto r = w->Write(changed, c.at);
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error().message, "bundle header mismatch") << c.why;
  }
  // The first byte after the end mark belongs to nothing, so it is reported as an overrun and not
  // as a mismatch.
  auto over = w->Write(Bytes(1, 0), lay.Total);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "bundle overrun");
}

TEST(BundleWriter, StreamForAnotherListDoesNotFit) {
  auto entries = sampleEntries();
  auto other = entries;
  // 100 and 101 have the same number of digits, so both headers are equally long. The difference
  // shows up in the header's own text, before any later offset has moved.
  other[0].Size = 101;  // the sender claims another size for the first file
  Bytes stream = streamOf(other);
  TempDir dir;
  auto w = newBundleWriter(entries, finalsIn(dir, entries), "t");
  auto r = w->Write(stream, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "bundle header mismatch");
}

TEST(BundleWriter, DiscardRemovesPartFiles) {
  auto entries = sampleEntries();
  Bytes stream = streamOf(entries);
  TempDir dir;
  auto w = newBundleWriter(entries, finalsIn(dir, entries), "t");
  // 5000 bytes end inside the data of the third entry, so the last one has no data yet. Discard
  // must cope with part files that were never made.
  ASSERT_TRUE(w->Write(ByteView(stream).first(5000), 0));
  ASSERT_TRUE(fs::exists(w->partPaths()[0]));
  w->Discard();
  for (auto& p : w->partPaths()) EXPECT_FALSE(fs::exists(p)) << p;
}

// All three entries ask for the same final name, which is already taken. Their part files must
// still be separate, or the contents would mix.
TEST(BundleWriter, FinishUsesFreeNamesAndKeepsDuplicatesApart) {
  std::vector<Entry> entries = {{"file", 3}, {"file", 4}, {"file", 0}};
  Bytes stream = streamOf(entries);
  TempDir dir;
  std::string same = dir / "file";
  writeFile(same, "existing");
  auto w = newBundleWriter(entries, {same, same, same}, "t");
  ASSERT_TRUE(w->Write(stream, 0));
  // Looks at the disk on every call. Finish must have put one file in place before it asks for the
  // next name, or two entries would both be given "file (1)".
  auto unique = [](const std::string& p) {
    if (!fs::exists(p)) return p;
    for (int n = 1;; ++n)
      if (auto c = p + " (" + std::to_string(n) + ")"; !fs::exists(c)) return c;
  };
  auto finished = w->Finish(unique);
  ASSERT_TRUE(finished) << finished.error().message;
  const auto& saved = *finished;
  EXPECT_EQ(saved, (std::vector<std::string>{same + " (1)", same + " (2)", same + " (3)"}));
  // The file that was there first keeps its contents.
  EXPECT_EQ(readFile(same), "existing");
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(readFile(saved[i]), dataOf(i, entries[i].Size));
}

TEST(BundleWriter, AFreshWriterNeverWritesIntoAFileItDidNotMake) {
  std::vector<Entry> entries = {{"a.txt", 3}, {"b.txt", 4}};
  Bytes stream = streamOf(entries);
  TempDir dir;
  auto finals = finalsIn(dir, entries);
  // Something already lies under the first entry's part name (left by someone else).
  writeFile(BundleWriter(entries, finals, "t", true).partPaths()[0], "planted bytes");
  auto w = newBundleWriter(entries, finals, "t", true);
  // The last argument asks for a fresh writer, which refuses a part file that already exists. The
  // error is the system's own, and the planted bytes stay as they were.
  auto r = w->Write(stream, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::file_exists) << r.error().message;
  EXPECT_EQ(readFile(w->partPaths()[0]), "planted bytes");

  // What a fresh writer made itself it reopens after its cache let go of it.
  std::vector<Entry> one = {{"c.txt", 5}};
  Bytes s1 = streamOf(one);
  auto v = newBundleWriter(one, finalsIn(dir, one), "u", true);
  // The stream is 40 bytes long, so this stops at 30: the 27-byte header and 3 of the 5 data
  // bytes. The second write brings the other 2 and the end mark.
  ASSERT_TRUE(v->Write(ByteView(s1).first(s1.size() - 10), 0));
  v->Close();
  // After Close the part file exists on disk. The writer must remember that it made the file
  // itself, or its own refusal of existing files would stop it here.
  ASSERT_TRUE(v->Write(ByteView(s1).subspan(s1.size() - 10), static_cast<std::int64_t>(s1.size() - 10)));
  ASSERT_TRUE(v->Sync());
  auto saved = v->Finish(noUnique);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(readFile(saved->at(0)), dataOf(0, 5));
}

TEST(BundleWriter, FinishChecksEveryPartFileBeforeRenamingAny) {
  std::vector<Entry> entries = {{"a.txt", 3}, {"b.txt", 4}};
  Bytes stream = streamOf(entries);
  struct Case {
    const char* what;
    // Entry 1 has 4 bytes. Two of them count as lost data and fail, while ten can be cut back to
    // the first four, which are intact.
    std::optional<std::string> second;  // what the second part file holds at the end (none: missing)
    bool finishes;
  } cases[] = {
      {"missing: its bytes are gone", std::nullopt, false},
      {"short: its bytes are gone", dataOf(1, 2), false},
      {"longer: cut to the entry's size", dataOf(1, 4) + "XXXXXX", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto w = newBundleWriter(entries, finalsIn(dir, entries), "t");
    ASSERT_TRUE(w->Write(stream, 0));
    // Lets go of the open files first, so the change below is made to the file that Finish will
    // look at.
    w->Close();
    if (c.second) writeFile(w->partPaths()[1], *c.second);
    else fs::remove(w->partPaths()[1]);
    auto saved = w->Finish(noUnique);
    ASSERT_EQ(saved.has_value(), c.finishes) << c.what;
    if (!c.finishes) {
      // The first part file is complete and would have been ready to rename. That it is still
      // there shows that the check of all parts comes before the first rename, so a failed Finish
      // does not leave half a bundle under final names.
      EXPECT_TRUE(fs::exists(w->partPaths()[0])) << c.what << ": nothing is renamed";
      continue;
    }
    EXPECT_EQ(readFile(saved->at(0)), dataOf(0, 3)) << c.what;
    EXPECT_EQ(readFile(saved->at(1)), dataOf(1, 4)) << c.what;
  }
}

TEST(BundleWriter, StorageFailureCarriesTheSystemError) {
  TempDir dir;
  writeFile(dir / "blocker", "x");  // a file where a folder is needed
  std::vector<Entry> entries = {{"a", 3}};
  // The folder for the part file cannot be made, because a plain file has its name. The caller
  // must be able to tell such a storage error from a stream that does not fit.
  auto w = newBundleWriter(entries, {dir / "blocker/a"}, "t");
  auto r = w->Write(streamOf(entries), 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().isSystem()) << r.error().message;
}

// The writer must allow Write and Close from several threads at once. Closing may only drop the
// cache's hold on a file, as another thread may be in the middle of writing through it.
TEST(BundleWriter, ManyThreadsThroughACacheThatKeepsClosing) {
  // 300 entries force the cache of 64 to empty again and again while other threads
  // are writing through the handles it drops.
  std::vector<Entry> entries;
  entries.reserve(300);
  for (int i = 0; i < 300; ++i) entries.push_back({"f" + std::to_string(i), 1000 + i * 37});
  Bytes stream = streamOf(entries);
  TempDir dir;
  auto w = newBundleWriter(entries, finalsIn(dir, entries), "t");
  // Chunks cross headers and file borders at changing places, and a file of up to 12063 bytes is
  // often written by several threads.
  const std::size_t chunk = 4093;  // not aligned with anything
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        // Each thread claims its own range in one atomic step, so no bytes are written twice or
        // left out. The counter may run past the end, where the next line stops the thread.
        std::size_t at = next.fetch_add(chunk);
        if (at >= stream.size()) return;
        if (!w->Write(ByteView(stream).subspan(at, std::min(chunk, stream.size() - at)), static_cast<std::int64_t>(at)))
          ++failures;
        // True for every sixteenth chunk.
        if (at % (chunk * 16) == 0) w->Close();  // close everything mid-flight now and then
      }
    });
  }
  // All writes must be over before Finish renames the files, and before failures is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto finished = w->Finish(noUnique);
  ASSERT_TRUE(finished) << finished.error().message;
  const auto& saved = *finished;
  for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(readFile(saved[i]), dataOf(i, entries[i].Size)) << i;
}

// ---------- Readers ----------

TEST(Readers, BundleReaderGivesTheStreamFromAnyOffset) {
  std::vector<Entry> entries;
  entries.reserve(150);
  // Sizes run from 0 to 1937 bytes, so the first file is empty and one large read covers many
  // files.
  for (int i = 0; i < 150; ++i) entries.push_back({"r" + std::to_string(i), std::int64_t{i} * 13});
  TempDir dir;
  LocalFile lf;
  lf.Bundle = entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    lf.Paths.push_back(dir / entries[i].Rel);
    writeFile(lf.Paths.back(), dataOf(i, entries[i].Size));
  }
  Bytes stream = streamOf(entries);
  auto reader = readerFor(lf);
  // The same reader serves all three passes, so it must not depend on where the last read ended.
  // Single bytes test each border between pieces.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{100}, std::size_t{65536}}) {
    Bytes got(stream.size());
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      auto piece = std::span(got).subspan(at, std::min(chunk, stream.size() - at));
      auto r = reader->ReadAt(piece, static_cast<std::int64_t>(at));
      ASSERT_TRUE(r) << r.error().message;
    }
    EXPECT_EQ(got, stream) << chunk;
  }
  // One byte after the end mark fails just as in walkLay, rather than giving a short result.
  Bytes past(1);
  EXPECT_EQ(reader->ReadAt(past, static_cast<std::int64_t>(stream.size())).error().message, "bundle overrun");
  reader->Close();
}

TEST(Readers, ShortSourcesFail) {
  TempDir dir;
  writeFile(dir / "a", "abc");
  // A file that has shrunk since it was offered must give an error. Filling the gap would send
  // wrong bytes under a header that still promises 5.
  writeFile(dir / "b", "xy");  // offered as 5 bytes, holds 2
  LocalFile lf;
  lf.Bundle = {{"a", 3}, {"sub/b", 5}};
  lf.Paths = {dir / "a", dir / "b"};
  Bytes all(static_cast<std::size_t>(layoutOf(lf.Bundle).Total));
  auto r = readerFor(lf)->ReadAt(all, 0);
  ASSERT_FALSE(r);
  // The message names the entry by its offered name "sub/b", not by its path on the disk.
  EXPECT_EQ(r.error().message, "short read in sub/b");

  LocalFile single;
  single.Path = dir / "a";
  Bytes four(4), three(3);
  auto fr = readerFor(single);
  // A read of 4 from a 3-byte file fails as a whole. The reader stays usable: the exact read of 3
  // after it works.
  EXPECT_EQ(fr->ReadAt(four, 0).error().message, "short read");
  ASSERT_TRUE(fr->ReadAt(three, 0));
  EXPECT_EQ(asText(three), "abc");

  single.Path = dir / "missing";
  // readerFor itself reports nothing about a missing file; the system's error comes from the read.
  auto missing = readerFor(single)->ReadAt(three, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

// ---------- Planning ----------

LocalFile fileOf(const std::string& name, std::int64_t size) {
  // These paths need not exist, as the planning tests look only at names, sizes and the resulting
  // groups.
  LocalFile f;
  f.Path = "/src/" + name;
  f.Name = f.Rel = name;
  f.Size = size;
  return f;
}

std::vector<std::string> shape(const std::vector<LocalFile>& files) {
  std::vector<std::string> s;
  s.reserve(files.size());
  // Shows a plan in short form, such as "bundle3" for a bundle of three files, and a single file
  // by its name.
  for (auto& f : files) s.push_back(f.isBundle() ? "bundle" + std::to_string(f.Bundle.size()) : f.Name);
  return s;
}

TEST(PlanLocal, GroupsSmallFilesAndLeavesLargeOnesInPlace) {
  // One byte over SMALL makes a file large, while a file of exactly SMALL still goes into a
  // bundle.
  const std::int64_t big = SMALL + 1;
  struct Case {
    const char* why;
    std::vector<LocalFile> in;
    std::vector<std::string> want;
  } cases[] = {
      {"two small, one large", {fileOf("a", 1), fileOf("B", big), fileOf("c", 2)}, {"a", "B", "c"}},
      {"three small", {fileOf("a", 1), fileOf("b", 2), fileOf("c", SMALL)}, {"bundle3"}},
      {"large in between", {fileOf("a", 1), fileOf("B", big), fileOf("c", 2), fileOf("d", 3)}, {"bundle3", "B"}},
      {"large first", {fileOf("A", big), fileOf("b", 0), fileOf("c", 0), fileOf("d", 0)}, {"A", "bundle3"}},
  };
  // The bundle takes the place of its first small file: with a, B, c, d it comes before B,
  // although c and d came after it. Two small files are left as they are.
  for (auto& c : cases) EXPECT_EQ(shape(planLocal(c.in)), c.want) << c.why;
}

TEST(PlanLocal, BundleEntryDescribesItsStream) {
  auto out = planLocal({fileOf("a", 1), fileOf("b", 2), fileOf("c", 3)});
  ASSERT_EQ(out.size(), 1u);
  const auto& b = out[0];
  EXPECT_EQ(b.Name, "3 files (bundle)");
  EXPECT_EQ(b.Rel, "3 files (bundle)");
  // A bundle has no single source. Bundle and Paths run side by side, so entry i is read from path
  // i, and their order must stay the same.
  EXPECT_TRUE(b.Path.empty());
  EXPECT_EQ(b.Bundle, (std::vector<Entry>{{"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(b.Paths, (std::vector<std::string>{"/src/a", "/src/b", "/src/c"}));
  std::int64_t headers = 0;
  for (auto& e : b.Bundle) headers += static_cast<std::int64_t>(bndHeader(e.Rel, e.Size).size());
  // Size is that of the whole stream, not of the files alone. Each header here takes 23 bytes, so
  // the sum is 6 + 69 + 8 = 83.
  EXPECT_EQ(b.Size, 1 + 2 + 3 + headers + 8);
}

// Size includes the headers and the end mark, so these count towards MAX_BUNDLE too. With files of
// SMALL bytes a bundle closes at 63: 100 files give 63 and 37, and of 64 files the last is left
// alone and is sent as itself.
TEST(PlanLocal, BundlesCloseBeforeTheirLimit) {
  struct Case {
    int files;
    std::vector<std::string> want;
  } cases[] = {
      {100, {"bundle63", "bundle37"}}, {64, {"bundle63", "f63"}},  // a bundle of one stays a single file
  };
  for (auto& c : cases) {
    std::vector<LocalFile> in;
    in.reserve(c.files);
    for (int i = 0; i < c.files; ++i) in.push_back(fileOf("f" + std::to_string(i), SMALL));
    auto out = planLocal(in);
    EXPECT_EQ(shape(out), c.want) << c.files;
    EXPECT_LE(out[0].Size, MAX_BUNDLE);
  }
}

}  // namespace
}  // namespace kx::bundle
