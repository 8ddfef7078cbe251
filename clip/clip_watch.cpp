// Watching this PC's clipboard: with auto-share on, every new copy goes to the devices and
// apps that share. The clipboard is read on the background pool, never on the loop's
// threads and never under the host mutex; only the echo filter is updated under it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

#include "clip/clip_host.hpp"
#include "host/host.hpp"
#include "host/signal/on_pool.hpp"

namespace kx {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::milliseconds kClipTick{600};

std::optional<std::string> readClipboard(Host& h) {
  auto read = h.o.Clip->Read();
  if (!read) return std::nullopt;  // a busy clipboard skips the tick
  return *read;
}

asio::awaitable<void> watchClipboard(Host& h) {
  std::optional<std::string> first;
  co_await onPool(h, [&](Host& host) { first = readClipboard(host); });
  if (first) {
    // What is on the clipboard when the host starts is never shared.
    std::lock_guard lock(h.mu);
    h.clipW.prime(*first);
  }
  while (co_await h.pause(kClipTick)) {
    std::uint64_t writesBefore = 0;
    {
      std::lock_guard lock(h.mu);
      writesBefore = h.clipW.writes;
    }
    // While the host writes an arrived clip, a read may see the clipboard either way.
    if (writesBefore % 2 != 0) continue;
    std::optional<std::string> text;
    co_await onPool(h, [&](Host& host) { text = readClipboard(host); });
    if (!text) continue;
    bool share = false;
    {
      std::lock_guard lock(h.mu);
      if (h.clipW.writes != writesBefore) continue;
      // Always asked, so that the filter's last text follows the clipboard.
      share = h.clipW.changed(*text) && h.cfg.ClipAuto;
    }
    if (share) co_await clipBroadcast(h, std::move(*text), true);
  }
}

}  // namespace

void Host::clipWatchLoop() {
  if (!o.Clip) return;
  asio::co_spawn(io(), watchClipboard(*this), asio::detached);
}

}  // namespace kx
