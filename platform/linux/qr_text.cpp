// QR codes for the terminal banner, encoded by libqrencode.
#include <qrencode.h>

#include <memory>

#include "platform/terminal_banner.hpp"

namespace kx::platform {

namespace {

constexpr int kQuietZone = 2;  // modules of white around the code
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

}  // namespace kx::platform
