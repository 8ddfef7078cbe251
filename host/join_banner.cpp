#include "host/join_banner.hpp"

#include <mutex>

#include "host/host.hpp"
#include "platform/terminal_banner.hpp"

namespace kx {

void printJoinBanner(Host& h) {
  platform::JoinBanner banner;
  // The dashboard's join address: the base URL with its trailing slash.
  for (const LocalAddr& a : h.addresses()) banner.urls.push_back(a.URL + "/");
  {
    std::lock_guard lock(h.mu);
    banner.pinSet = !h.cfg.Pin.empty();
  }
  banner.firewallHint = h.o.FirewallHint;
  platform::printJoinBanner(banner);
}

}  // namespace kx
