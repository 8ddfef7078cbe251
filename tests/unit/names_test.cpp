// Names that fit the file system's limit of 255 bytes: received files, their part files
// and the numbered names of taken ones.
#include <gtest/gtest.h>

#include "host/util/names.hpp"

namespace kx {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// Takes each character's length from its lead byte and checks that the following bytes have 10 as
// their top bits. 0xC3 asks for one more byte, so a name cut right after it fails.
bool wholeUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The extension's bytes come off the budget first. With a limit of 255, ".txt" leaves 251, which
// holds 125 two-byte characters, so the result has 254 bytes. With a limit of 14, ".md" leaves 11:
// ten letters and a space, and the space is then dropped. With a limit of 5, the two bytes left
// are " .", which trim to nothing, and "fi" takes their place.
TEST(FitName, Table) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  struct Case {
    const char* what;
    std::string name;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"a name that fits is unchanged", "report.pdf", 255, "report.pdf"},
      {"exactly at the limit", repeat("a", 251) + ".jpg", 255, repeat("a", 251) + ".jpg"},
      {"the stem gives way, the extension stays", repeat("a", 300) + ".jpg", 255, repeat("a", 251) + ".jpg"},
      {"no extension: cut from the end", repeat("b", 300), 255, repeat("b", 255)},
      {"a character is never split", repeat(e, 200) + ".txt", 255, repeat(e, 125) + ".txt"},
      {"a long tail is no extension", "a." + repeat("x", 300), 255, "a." + repeat("x", 253)},
      {"the cut stem loses its trailing dots and spaces", repeat("c", 10) + " . " + repeat("d", 5) + ".md", 14,
       repeat("c", 10) + ".md"},
      {"nothing left of the stem", " . " + repeat("d", 20) + ".md", 5, "fi.md"},
      {"a smaller budget (part files)", repeat("a", 300) + ".jpg", 229, repeat("a", 225) + ".jpg"},
  };
  for (const auto& c : cases) {
    const std::string got = fitName(c.name, c.max);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_LE(got.size(), c.max) << c.what;
    EXPECT_TRUE(wholeUtf8(got)) << c.what;
  }
}

TEST(PartPathOf, KeepsTheFolderAndFitsTheWholeName) {
  EXPECT_EQ(partPathOf("/save/sub/report.txt", "t00123-9f"), "/save/sub/report.txt.t00123-9f.kxpart");
  // The token and its dots add 19 bytes and ".kxpart" adds 7, so 253 would become 279. The budget
  // for the name itself is 229: ".jpg" and 75 three-byte characters.
  const std::string longName = repeat("\xE6\x97\xA5", 83) + ".jpg";  // 253 bytes, fits as a final name
  const std::string part = partPathOf("/save/" + longName, "0123abcd0-deadbeef");
  const std::string name = part.substr(part.rfind('/') + 1);
  EXPECT_LE(name.size(), kMaxNameBytes);
  EXPECT_TRUE(name.ends_with(".jpg.0123abcd0-deadbeef.kxpart")) << name;
  EXPECT_TRUE(wholeUtf8(name)) << name;
  EXPECT_TRUE(part.starts_with("/save/"));
}

// The number goes before the last dot, so ".env" counts as an empty stem with an extension. Long
// stems shrink to make room: " (1)" and ".jpg" take 8 of 255 bytes and leave 247 letters, while "
// (100)" takes 6 and leaves 249.
TEST(NumberedName, Table) {
  struct Case {
    std::string name;
    long n;
    std::string want;
  } cases[] = {
      {"photo.jpg", 1, "photo (1).jpg"},
      {"a.tar.gz", 2, "a.tar (2).gz"},
      {".env", 1, " (1).env"},
      {"README", 12, "README (12)"},
      {repeat("a", 251) + ".jpg", 1, repeat("a", 247) + " (1).jpg"},
      {repeat("a", 255), 100, repeat("a", 249) + " (100)"},
  };
  for (const auto& c : cases) {
    const std::string got = numberedName(c.name, c.n);
    EXPECT_EQ(got, c.want) << c.name.substr(0, 20);
    EXPECT_LE(got.size(), kMaxNameBytes);
  }
}

}  // namespace
}  // namespace kx
