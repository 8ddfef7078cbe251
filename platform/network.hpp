// What the network layer needs of the system beyond Asio: the PC's own IPv4 addresses and
// the keep-alive timing of a TCP connection.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace kx::sys {

struct InterfaceAddress {
  std::string name;    // the interface's name, as the system shows it
  unsigned index = 0;  // the system's number for the interface
  std::array<std::uint8_t, 4> ip{};
  std::array<std::uint8_t, 4> mask{};
};

// The IPv4 addresses of the interfaces that are up, loopback ones left out, in the
// system's order of interfaces.
std::vector<InterfaceAddress> interfaceAddresses();

// Readies an open listening socket before its bind: its port may be taken again at once
// after an earlier listener on it closed (connections of that one still waiting out their
// last packets), and never by a second listener while this one holds it, which is what
// makes "the first free port" a port of one host.
void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// Keep-alive probes on `socket` after `seconds` of silence and then every `seconds`
// (keep-alive itself is switched on through Asio). Best effort: a system that refuses
// keeps its defaults.
void setKeepAliveTimes(boost::asio::ip::tcp::socket& socket, int seconds);

}  // namespace kx::sys
