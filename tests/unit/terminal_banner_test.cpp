/*
 * Checks the text a terminal shows to invite a phone: the addresses, a code to scan, the PIN line
 * and a firewall hint. The layout tests give bannerText a JoinBanner and fixed QrText rows, so
 * they do not depend on how a code is drawn. One compares the whole text, and a table then looks
 * for pieces that must or must not appear in each variant. The remaining tests call qrText itself
 * and check the size, colours and first rows of its drawing, and its empty result for text it
 * cannot encode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal_banner.hpp"

using kx::platform::bannerText;
using kx::platform::JoinBanner;
using kx::platform::QrText;
using kx::platform::qrText;

namespace {

constexpr const char* kNoPin =
    "  No PIN is set: any device on this network can join (add one in the host window's settings).\n";

// The 7 is the width in columns: each row text has seven characters.
const QrText kTwoRows{{"<row 1>", "<row 2>"}, 7};

}  // namespace

TEST(TerminalBanner, BestAddressThenItsCodeThenTheOthers) {
  JoinBanner banner{{"http://192.168.1.20:53530/", "http://10.0.0.5:53530/", "http://172.17.0.1:53530/"}, false, ""};
  EXPECT_EQ(bannerText(banner, kTwoRows),
            "\n"
            "  On a phone on the same network, open\n"
            "\n"
            "      http://192.168.1.20:53530/\n"
            "\n"
            "  or scan this code with the phone's camera:\n"
            "\n"
            "  <row 1>\n"
            "  <row 2>\n"
            "\n"
            "  Other addresses of this PC:\n"
            "      http://10.0.0.5:53530/\n"
            "      http://172.17.0.1:53530/\n"
            "\n" +
                std::string(kNoPin) + "\n");
}

TEST(TerminalBanner, Variants) {
  struct Case {
    const char* name;
    JoinBanner banner;
    QrText qr;
    std::vector<std::string> present;
    // Must not occur anywhere in the text. "open\n" ends the line that introduces the best
    // address, so its absence shows that this line is gone too.
    std::vector<std::string> absent;
  };
  const std::string hint = "The firewall (ufw) turns away incoming connections to port 53530 ...";
  const std::vector<Case> cases = {
      {"no address: no code, the network sentence",
       {{}, false, ""},
       kTwoRows,
       {"This PC is not on a network yet", kNoPin},
       {"<row 1>", "open\n", "Other addresses"}},
      {"one address and a PIN",
       {{"http://192.168.1.20:53530/"}, true, ""},
       kTwoRows,
       {"      http://192.168.1.20:53530/\n", "<row 2>", "  A PIN is set: phones are asked for it when they join.\n"},
       {"Other addresses", "No PIN"}},
      {"no code (terminal too narrow): no scan line",
       {{"http://192.168.1.20:53530/"}, false, ""},
       {},
       {"http://192.168.1.20:53530/"},
       {"scan this code"}},
      {"the firewall hint comes last",
       {{"http://192.168.1.20:53530/"}, false, hint},
       kTwoRows,
       {std::string(kNoPin) + "  " + hint + "\n\n"},
       {}},
  };
  for (const Case& c : cases) {
    const std::string text = bannerText(c.banner, c.qr);
    for (const std::string& s : c.present)
      EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << s << "\n" << text;
    for (const std::string& s : c.absent)
      EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << s << "\n" << text;
  }
}

// The drawing itself is proven by decoding it (tests/integration/banner.test.mjs); here the
// shape: two modules per row, a white quiet zone, the top-left finder pattern's first rows.
TEST(TerminalBanner, QrRowsAreHalfBlocksInBlackOnWhite) {
  const QrText qr = qrText("http://192.168.1.20:53530/");  // 26 bytes: version 2, 25 modules
  // 25 modules and a margin of 2 on each side make 29 columns. A text row holds two module rows,
  // so 29 module rows need 15 text rows, the last one half used.
  ASSERT_EQ(qr.columns, 25 + 2 * 2);
  ASSERT_EQ(qr.rows.size(), 15u);
  // Black on bright white, set and reset within each row, so the code does not depend on the
  // terminal's own colours.
  const std::string on = "\x1b[30;107m";
  const std::string off = "\x1b[0m";
  for (const std::string& row : qr.rows) {
    EXPECT_TRUE(row.starts_with(on) && row.ends_with(off)) << row;
  }
  EXPECT_EQ(qr.rows[0], on + std::string(29, ' ') + off);  // quiet zone, module rows 0 and 1
  // Module rows 2 and 3: the finder's dark top edge over its light inside.
  const std::string full = "\xE2\x96\x88", upper = "\xE2\x96\x80";
  // Two margin columns, then the finder's seven: a full block where both module rows are dark,
  // five upper halves where only the top one is, and a full block again.
  std::string finderTop = "  " + full;
  for (int i = 0; i < 5; ++i) finderTop += upper;
  finderTop += full;
  EXPECT_TRUE(qr.rows[1].starts_with(on + finderTop)) << qr.rows[1];
}

TEST(TerminalBanner, TextsThatCannotBeEncodedGiveNoRows) {
  EXPECT_TRUE(qrText("").rows.empty());
  // Lower-case letters need byte mode, where the largest QR code holds 2953 bytes, so 4000 cannot
  // fit at any error correction level.
  EXPECT_TRUE(qrText(std::string(4000, 'x')).rows.empty());  // beyond version 40
  EXPECT_EQ(qrText(std::string(4000, 'x')).columns, 0);
}
