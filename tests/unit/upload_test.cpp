// The chunk shape rule of uploads, the receive-state arithmetic behind progress and
// completion, and the claim that decides which part file on disk is a receive's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "transfer/part_claim.hpp"
#include "transfer/recv.hpp"
#include "transfer/upload_shape.hpp"

namespace kx {
namespace {

// Offsets and file sizes in the table count in R, content lengths in S, because each record
// travels 16 bytes longer than the file bytes it holds.
constexpr std::int64_t R = 65536;
constexpr std::uint64_t S = 65552;

// One request to judge: the file offset it starts at, its content length (nullopt when absent),
// the file's size, and whether the two fit together.
struct ShapeCase {
  const char* what;
  std::int64_t offset;
  std::optional<std::uint64_t> length;
  std::int64_t size;
  bool fits;
};

// A length is whole records of S, or whole records plus a last one that ends exactly at the end of
// the file. From offset R, S + 100 carries R bytes and then 100 - 16 = 84, so it fits a file of 2
// * R + 84 and no other size.
TEST(ChunkFits, Table) {
  const ShapeCase cases[] = {
      {"empty file: its one empty record", 0, 16, 0, true},
      {"empty file: no length", 0, std::nullopt, 0, false},
      {"two whole records of a file of exactly two", 0, 2 * S, 2 * R, true},
      {"whole records ending before the end", 0, 2 * S, 5 * R, true},
      {"whole records running past the end", 0, 3 * S, 2 * R, false},
      {"whole records plus the short last record", R, S + 100, 2 * R + 84, true},
      {"short tail but the file is longer", R, S + 100, 2 * R + 85, false},
      {"short tail but the file is shorter", R, S + 100, 2 * R + 83, false},
      {"remainder of 1 byte", 0, S + 1, 10 * R, false},
      {"remainder of 15 bytes", 0, S + 15, 10 * R, false},
      {"offset not record aligned", 100, S, 10 * R, false},
      {"negative offset", -R, S, 10 * R, false},
      {"no content length", 0, std::nullopt, 10 * R, false},
      {"last record alone", 3 * R, 16 + 5, 3 * R + 5, true},
      {"offset past the end", 4 * R, S, 3 * R, false},
      {"absurd length", 0, std::uint64_t{1} << 62, 10 * R, false},
  };
  for (const auto& c : cases) EXPECT_EQ(chunkFits(c.offset, c.length, c.size), c.fits) << c.what;
}

// Size 0 is decided by the Empty flag, since no range can stand for an empty file. Any other size
// needs the ranges to run from 0 to the end.
TEST(RangesCover, SizesAndGaps) {
  Recv r;
  EXPECT_FALSE(rangesCover(r, 0)) << "an empty file needs its empty record";
  r.Empty = true;
  EXPECT_TRUE(rangesCover(r, 0));
  r = Recv{};
  r.Ranges = {{0, 100}};
  EXPECT_TRUE(rangesCover(r, 100));
  EXPECT_FALSE(rangesCover(r, 101));
  r.Ranges = {{0, 50}, {60, 100}};
  EXPECT_FALSE(rangesCover(r, 100)) << "a gap is not complete";
  // These are 99 bytes for a size of 99, so adding up range lengths would wrongly call the file
  // complete.
  r.Ranges = {{1, 100}};
  EXPECT_FALSE(rangesCover(r, 99)) << "must start at 0";
}

// One plain file and one bundle. The bundle's 300 bytes differ on purpose from its entries' 100 +
// 50, so a test can tell which of the two was counted.
Offer twoFileOffer() {
  Offer o;
  o.Tid = "0123456789abcdef";
  o.From = "phone";
  o.Files.push_back(FileMeta{"a.txt", 1000, "a.txt", {}});
  o.Files.push_back(FileMeta{"b", 300, "b", {Entry{"dir/x.txt", 100}, Entry{"y.txt", 50}}});
  return o;
}

TEST(Progress, CountsDoneFilesWholeAndBundleEntriesSeparately) {
  Offer o = twoFileOffer();
  EXPECT_EQ(receivedBytes(o), 0);
  EXPECT_FALSE(allDone(o));
  o.recv[0].Ranges = {{0, 10}, {20, 30}};
  o.recv[1].Done = true;
  // The open file counts its ranges, 10 + 10, and the finished bundle its full size of 300
  // although it has no ranges.
  EXPECT_EQ(receivedBytes(o), 20 + 300);
  const json::Value m = recvProgress(o);
  // The plain file is one and the bundle's two entries are two more, while the total below adds
  // the sizes of the offer's files, 1000 + 300.
  EXPECT_EQ(m.find("files")->numberText(), "3");
  EXPECT_EQ(m.find("total")->numberText(), "1300");
  EXPECT_FALSE(m.find("done")->asBool());
  // The flag alone settles completion: the ranges of this file still hold only 20 of its 1000
  // bytes.
  o.recv[0].Done = true;
  EXPECT_TRUE(allDone(o));
}

TEST(ExpandFiles, OpensBundlesAndKeepsSavedPaths) {
  Offer o = twoFileOffer();
  o.recv[0].SavedAs = "/s/a.txt";
  // One saved path for two entries: paths pair with entries by position, and the entry without one
  // must come out with no savedAs key at all.
  o.recv[1].SavedList = {"/s/dir/x.txt"};
  const json::Value list = expandFiles(o);
  ASSERT_EQ(list.arr().size(), 3u);
  EXPECT_EQ(list.arr()[0].find("savedAs")->str(), "/s/a.txt");
  EXPECT_EQ(list.arr()[1].find("name")->str(), "x.txt");
  EXPECT_EQ(list.arr()[1].find("rel")->str(), "dir/x.txt");
  EXPECT_EQ(list.arr()[1].find("savedAs")->str(), "/s/dir/x.txt");
  EXPECT_EQ(list.arr()[2].find("savedAs"), nullptr);
}

class PartClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in this very string, so it must be writable and is copied to dir_
    // only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-claim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as empty, the same as one with no content.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Alternatives "alt1", "alt2", ... in the same folder.
  std::function<std::string()> alternatives() {
    // The counter lives in the returned function, so each new one starts at alt1. It uses the
    // fixture's folder and must not outlive the test.
    return [this, n = 0]() mutable { return at("alt" + std::to_string(++n)); };
  }
  std::filesystem::path dir_;
};

TEST_F(PartClaimTest, AFileAlreadyUnderTheNameIsNeverAdopted) {
  write(at("a.part"), "someone else's bytes");
  write(at("alt1"), "in the way too");
  // With false the claim does not own a.part yet, so an existing file there is a stranger's. alt1
  // is taken as well, which leaves alt2.
  PartClaim claim(at("a.part"), false, alternatives());
  auto first = claim.open();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->path, at("alt2"));
  EXPECT_FALSE(first->remade);
  const std::uint8_t mine[] = {'m', 'i', 'n', 'e'};
  // writeAt and close give back an error, so a false result means success.
  ASSERT_FALSE(first->file.writeAt(mine, 0));
  ASSERT_FALSE(first->file.close());
  EXPECT_EQ(read(at("a.part")), "someone else's bytes");

  // Later requests of the same receive reopen what it made.
  auto second = claim.open();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, at("alt2"));
  ASSERT_FALSE(second->file.close());
  // Reopening neither moved on to alt3 nor cut the file short.
  EXPECT_EQ(read(at("alt2")), "mine");
  EXPECT_TRUE(claim.ours());
}

TEST_F(PartClaimTest, ItsOwnPartFileIsReopenedAndRemadeWhenItVanished) {
  write(at("b.part"), "counted bytes");
  // With true the file is the receive's own from the start, so it is opened in place with its
  // bytes kept.
  PartClaim claim(at("b.part"), true, alternatives());
  auto kept = claim.open();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->remade);
  ASSERT_FALSE(kept->file.close());
  EXPECT_EQ(read(at("b.part")), "counted bytes");

  std::filesystem::remove(at("b.part"));
  auto remade = claim.open();
  ASSERT_TRUE(remade);
  // The flag tells the caller that ranges it recorded earlier no longer have bytes behind them.
  EXPECT_TRUE(remade->remade) << "the counted bytes are gone";
  EXPECT_EQ(remade->path, at("b.part"));
  ASSERT_FALSE(remade->file.close());
  EXPECT_EQ(read(at("b.part")), "");
}

TEST(BundleNaming, KeyAndTag) {
  EXPECT_EQ(bundleKey("0123456789abcdef", 3), "0123456789abcdef/3");
  // The first 8 characters of the id, then the index: 01234567 and 12.
  EXPECT_EQ(bundleTag("0123456789abcdef", 12), "0123456712");
  // Part file tags: safe characters of the transfer id, the index, and a random part.
  const std::string tag = newPartTag("ab/../cdef", 3);
  // The id is cut to 8 characters before unsafe ones are dropped: ab/../cd leaves abcd, then come
  // the index 3 and eight random hex digits.
  EXPECT_TRUE(std::regex_match(tag, std::regex("abcd3-[0-9a-f]{8}"))) << tag;
  EXPECT_NE(newPartTag("0123456789abcdef", 0), newPartTag("0123456789abcdef", 0));
}

}  // namespace
}  // namespace kx
