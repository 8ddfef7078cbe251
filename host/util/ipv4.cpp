#include "host/util/ipv4.hpp"

#include <boost/asio/ip/address_v4.hpp>

namespace kx {

std::optional<std::uint32_t> parseIPv4(std::string_view text) {
  // Asio reads it as inet_pton does: four decimal parts, nothing shortened or added.
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address_v4(std::string(text), ec);
  if (ec) return std::nullopt;
  return address.to_uint();
}

std::string dottedIPv4(std::uint32_t address) { return boost::asio::ip::address_v4(address).to_string(); }

}  // namespace kx
