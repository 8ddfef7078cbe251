// The clip room's pure rules: how typed codes compare, what codes look like, how drops are
// named and kept, and that a drop's per-member maps stay bounded.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "clip/room.hpp"

namespace kx {
namespace {

Drop dropOf(std::string id, std::string name = "", std::int64_t at = 0) {
  Drop d;
  d.ID = std::move(id);
  d.Name = std::move(name);
  d.At = at;
  return d;
}

struct NormCase {
  const char* typed;
  const char* want;
};

TEST(Room, NormCodeMakesTypedCodesComparable) {
  const NormCase cases[] = {
      {"ABC234", "ABC234"},
      {"abc-234", "ABC234"},                     // lower case with a dash between the halves
      {" ab c 2 3 4 ", "ABC234"},                // spaces anywhere
      {"abc.234\t\n", "ABC234"},                 // other punctuation and white space
      {"ABCDEFGHJKLMNPQ", "ABCDEFGHJKLM"},       // cut to 12
      {"ab-cd-ef-gh-jk-lm-np", "ABCDEFGHJKLM"},  // cut after removing, not before
      {"\xC3\x84"
       "BC\xE2\x80\x93"
       "234",
       "BC234"},  // "Ä" and an en dash are dropped
      {"\xC3\x9F"
       "X",
       "SSX"},  // "ß" upper-cases to "SS", as in a browser
      {"\xEF\xAC\x81"
       "9",
       "FI9"},  // the "fi" ligature likewise
      {"\xFF\xFE"
       "A\x80"
       "2",
       "A2"},                            // stray bytes are no characters
      {"\xE6\xBC\xA2\xE5\xAD\x97", ""},  // nothing comparable at all
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normCode(c.typed), c.want) << "typed: " << c.typed;
}

TEST(Room, CodesUseOnlyTheRoomAlphabet) {
  std::set<std::string> seen;
  std::set<char> used;
  for (int i = 0; i < 2000; ++i) {
    const std::string code = roomCode();
    ASSERT_EQ(code.size(), 6u) << code;
    for (char c : code) {
      ASSERT_NE(kRoomAlphabet.find(c), std::string_view::npos) << code;
      ASSERT_TRUE(c != '0' && c != '1' && c != 'I' && c != 'O') << code;
      used.insert(c);
    }
    EXPECT_EQ(normCode(code), code) << "a code is already in its normal form";
    seen.insert(code);
  }
  // 2000 codes of 30 random bits: a repeat is a one-in-a-thousand event, and 12000
  // characters that miss a letter of the alphabet mean the bytes are not spread over it.
  EXPECT_GE(seen.size(), 1999u);
  EXPECT_EQ(used.size(), kRoomAlphabet.size());
}

TEST(Room, DropNames) {
  EXPECT_EQ(dropName({"/home/me/trip"}, 12), "trip");
  EXPECT_EQ(dropName({"/home/me/trip/"}, 12), "trip");
  EXPECT_EQ(dropName({"/home/me/photo.jpg"}, 1), "photo.jpg");
  EXPECT_EQ(dropName({"/a", "/b"}, 7), "7 files");
  EXPECT_EQ(dropName({"/a/one.txt", "/a/two.txt"}, 2), "2 files");
}

TEST(Room, TheTwentyFirstDropPushesOutTheOldest) {
  Room room;
  for (int i = 1; i <= 21; ++i) room.add(dropOf("d" + std::to_string(i)));
  ASSERT_EQ(room.Drops.size(), kMaxDrops);
  EXPECT_EQ(room.Drops.front().ID, "d21");
  EXPECT_EQ(room.Drops.back().ID, "d2");
  EXPECT_EQ(room.drop("d1"), nullptr);
  ASSERT_NE(room.drop("d7"), nullptr);
  EXPECT_EQ(room.drop("d7")->ID, "d7");
}

TEST(Room, AnOfferOutcomeReplacesTheLastOne) {
  Drop d;
  auto all = [](const std::string&) { return true; };
  const std::string failed = "device offline";
  const std::string tid = "0123456789abcdef";
  noteOffer(d, "m1", nullptr, &failed, 8, all);
  EXPECT_EQ(d.Err.at("m1"), failed);
  EXPECT_FALSE(d.Tids.contains("m1"));
  noteOffer(d, "m1", &tid, nullptr, 8, all);
  EXPECT_EQ(d.Tids.at("m1"), tid);
  EXPECT_FALSE(d.Err.contains("m1")) << "a success clears the member's error";
}

// A stream of joins under fresh ids must not grow a drop without end: past the limit, the
// entries of ids the host no longer has a record of go; those it still has stay.
TEST(Room, DropMapsStayBoundedByTheDeviceTable) {
  Drop d;
  const std::set<std::string> live = {"keep-a", "keep-b"};
  auto known = [&](const std::string& id) { return live.contains(id); };
  const std::string tid = "t";
  const std::string error = "device offline";
  noteOffer(d, "keep-a", &tid, nullptr, 4, known);
  noteOffer(d, "keep-b", nullptr, &error, 4, known);
  for (int i = 0; i < 1000; ++i) {
    const std::string id = "gone-" + std::to_string(i);
    noteOffer(d, id, &tid, nullptr, 4, known);
    noteOffer(d, id + "x", nullptr, &error, 4, known);
    ASSERT_LE(d.Tids.size(), 4u);
    ASSERT_LE(d.Err.size(), 4u);
  }
  EXPECT_TRUE(d.Tids.contains("keep-a"));
  EXPECT_TRUE(d.Err.contains("keep-b"));
}

TEST(Room, InfoObject) {
  Room room;
  room.Code = "ABC234";
  room.At = 1700000000000;
  room.Auto = true;
  Drop old = dropOf("old", "a.txt", 1);
  old.Files = 1;
  old.Size = 5;
  old.Tids["m1"] = "t1";
  room.add(old);
  Drop newer = dropOf("new", "2 files", 2);
  newer.Files = 2;
  newer.Size = 9;
  newer.Err["m2"] = "device offline";
  room.add(newer);
  const json::Value info = roomInfo(room, "http://192.168.1.5:53530/", {{"m1", "Phone", "phone"}});
  EXPECT_EQ(
      json::marshal(info),
      R"({"code":"ABC234","at":1700000000000,"auto":true,"url":"http://192.168.1.5:53530/?room=ABC234",)"
      R"("members":[{"id":"m1","name":"Phone","kind":"phone"}],)"
      R"("drops":[{"id":"new","name":"2 files","files":2,"size":9,"at":2,"tids":{},"err":{"m2":"device offline"}},)"
      R"({"id":"old","name":"a.txt","files":1,"size":5,"at":1,"tids":{"m1":"t1"},"err":{}}]})");
}

}  // namespace
}  // namespace kx
