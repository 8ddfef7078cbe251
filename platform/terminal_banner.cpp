#include "platform/terminal_banner.hpp"

#include <qrencode.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string_view>

namespace kx::platform {

namespace {

constexpr int kQuietZone = 2;               // modules of white around the code
constexpr std::string_view kIndent = "  ";  // before every line of the banner
constexpr const char* kBlackOnWhite = "\x1b[30;107m";
constexpr const char* kReset = "\x1b[0m";
// Dark modules are drawn in the foreground colour (black): the upper half, the lower half,
// both, or neither (the white background shows).
constexpr const char* kUpper = "\xE2\x96\x80";  // ▀
constexpr const char* kLower = "\xE2\x96\x84";  // ▄
constexpr const char* kFull = "\xE2\x96\x88";   // █

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// Columns of the terminal on standard output, or 0 when it does not say.
int terminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

QrText qrText(const std::string& text) {
  // Byte mode with case kept: a URL goes in exactly as it is printed.
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
  if (!code || code->width <= 0) return {};
  const int width = code->width;
  const int side = width + 2 * kQuietZone;
  auto dark = [&](int x, int y) {
    x -= kQuietZone;
    y -= kQuietZone;
    if (x < 0 || y < 0 || x >= width || y >= width) return false;
    return (code->data[y * width + x] & 1) != 0;  // bit 0: the module is dark
  };
  QrText qr;
  qr.columns = side;
  for (int y = 0; y < side; y += 2) {
    std::string row = kBlackOnWhite;
    for (int x = 0; x < side; ++x) {
      const bool top = dark(x, y);
      const bool bottom = dark(x, y + 1);
      row += top && bottom ? kFull : top ? kUpper : bottom ? kLower : " ";
    }
    row += kReset;
    qr.rows.push_back(std::move(row));
  }
  return qr;
}

std::string bannerText(const JoinBanner& banner, const QrText& qr) {
  std::string out = "\n";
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
  if (::isatty(STDOUT_FILENO) != 1) return;
  QrText qr;
  if (!banner.urls.empty()) qr = qrText(banner.urls.front());
  const int columns = terminalColumns();
  if (columns > 0 && qr.columns + static_cast<int>(kIndent.size()) > columns) qr = {};
  const std::string text = bannerText(banner, qr);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kx::platform
