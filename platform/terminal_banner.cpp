/*
 * Builds the join banner as one string and prints it. printJoinBanner finds the terminal's width,
 * draws the QR code of the first address and empties it if it would not fit; bannerText then lays
 * out the text from what it is given, without asking the terminal anything.
 */
#include "platform/terminal_banner.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/system.hpp"

namespace kx::platform {

namespace {

constexpr std::string_view kIndent = "  ";  // before every line of the banner

}  // namespace

std::string bannerText(const JoinBanner& banner, const QrText& qr) {
  std::string out = "\n";
  // Empty text gives a bare line feed, without the indent.
  auto line = [&out](const std::string& text) {
    if (!text.empty()) out.append(kIndent).append(text);
    out += '\n';
  };
  if (banner.urls.empty()) {
    line("This PC is not on a network yet: join Wi-Fi or start a hotspot, and the host window");
    line("shows the address to open on a phone.");
  } else {
    line("On a phone on the same network, open");
    line("");
    line("    " + banner.urls.front());
    line("");
    if (!qr.rows.empty()) {
      line("or scan this code with the phone's camera:");
      line("");
      for (const std::string& row : qr.rows) line(row);
      line("");
    }
    if (banner.urls.size() > 1) {
      line("Other addresses of this PC:");
      // Starts at 1 because the first address is already shown above.
      for (std::size_t i = 1; i < banner.urls.size(); ++i) line("    " + banner.urls[i]);
      line("");
    }
  }
  line(banner.pinSet ? "A PIN is set: phones are asked for it when they join."
                     : "No PIN is set: any device on this network can join (add one in the host window's settings).");
  if (!banner.firewallHint.empty()) line(banner.firewallHint);
  out += "\n";
  return out;
}

void printJoinBanner(const JoinBanner& banner) {
  const std::optional<int> columns = sys::terminalColumns();
  // Tests for a missing value, not for zero: a width of 0 goes on.
  if (!columns) return;
  QrText qr;
  if (!banner.urls.empty()) qr = qrText(banner.urls.front());
  // A terminal that does not tell its width (0) gets the code as it is.
  if (*columns > 0 && qr.columns + static_cast<int>(kIndent.size()) > *columns) qr = {};
  // The indent counts towards the width: a 29-column code needs 31, so at 30 columns qr is empty
  // here and bannerText drops its heading too.
  const std::string text = bannerText(banner, qr);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kx::platform
