// The console banner on Windows goes without a QR code: the QR encoder the Linux build
// uses (libqrencode) has no Windows build here. The host window shows the code.
#include "platform/terminal_banner.hpp"

namespace kx::platform {

QrText qrText(const std::string&) { return {}; }

}  // namespace kx::platform
