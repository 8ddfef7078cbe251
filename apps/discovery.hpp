// Finding other host apps by UDP broadcast. Every host sends a small datagram to the
// broadcast addresses of its networks every few seconds and listens on the same port;
// whoever it hears becomes a live app (apps/app_seen.hpp). Started by Host::Listen,
// closed by Host::Close.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace kx {

class Host;

inline constexpr std::chrono::milliseconds kAnnounceEvery{3000};

// An IPv4 UDP socket bound to 0.0.0.0:port with SO_REUSEADDR and SO_BROADCAST set before
// binding, so that a second host on this PC can share the port and every one of them
// hears the broadcasts. The error names the step that failed.
std::expected<boost::asio::ip::udp::socket, std::string> listenUDPReuse(
    const boost::asio::strand<boost::asio::io_context::executor_type>& executor, int port);

// Discovery's socket. Every operation on it runs on its strand: the listener's reads, the
// announcer's and the listener's sends, and the close.
struct Discovery {
  explicit Discovery(boost::asio::strand<boost::asio::io_context::executor_type> s, boost::asio::ip::udp::socket u)
      : strand(std::move(s)), sock(std::move(u)) {}
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::ip::udp::socket sock;
  int port = 0;
};

// Sends this host's datagram to `to` (a dotted IPv4 address), or to every broadcast
// address when none, at the discovery port. Send errors are ignored. Runs on d.strand.
boost::asio::awaitable<void> announce(Host& h, Discovery& d, std::optional<std::string> to, bool ask);

}  // namespace kx
