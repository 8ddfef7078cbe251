/*
 * Opens the window through openUI_ and spaces out the openings that offers cause.
 */
#include "host/lite_app.hpp"

namespace kx {

namespace {
constexpr auto kReopenAfter = std::chrono::seconds(15);
}

void LiteApp::open() {
  {
    std::lock_guard lock(mu_);
    // Set before openUI_ runs, so offers arriving during a slow opening see the new time.
    lastOpen_ = Clock::now();
    opened_ = true;
  }
  openUI_(address_());
}

void LiteApp::onOffer(bool hostWindowConnected) {
  if (hostWindowConnected) return;
  {
    std::lock_guard lock(mu_);
    if (opened_ && Clock::now() - lastOpen_ < kReopenAfter) return;
  }
  open();
}

void LiteApp::setLastOpen(Clock::time_point t) {
  std::lock_guard lock(mu_);
  lastOpen_ = t;
  opened_ = true;
}

}  // namespace kx
