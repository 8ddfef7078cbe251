// kx::sys network calls over the IP Helper API and Winsock.
#include "platform/network.hpp"

// After Asio's headers (through network.hpp), which include winsock2.h as these need.
#include <iphlpapi.h>
#include <mstcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/windows/utf16.hpp"

namespace kx::sys {

namespace {

std::array<std::uint8_t, 4> maskOf(unsigned prefixLength) {
  const std::uint32_t mask = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefixLength, 32u));
  return {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
          static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
}

}  // namespace

std::vector<InterfaceAddress> interfaceAddresses() {
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // 15 KB, as the call's documentation advises, is enough for most PCs; an adapter added
  // between two calls asks for more again, a few times at most.
  std::vector<std::uint64_t> buffer(15 * 1024 / sizeof(std::uint64_t));
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG bytes = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    result =
        ::GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &bytes);
    if (result == ERROR_BUFFER_OVERFLOW) buffer.resize(bytes / sizeof(std::uint64_t) + 1);
  }
  std::vector<InterfaceAddress> out;
  if (result != NO_ERROR) return out;  // ERROR_NO_DATA too: no adapter has IPv4
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const SOCKADDR* socketAddress = unicast->Address.lpSockaddr;
      if (!socketAddress || socketAddress->sa_family != AF_INET) continue;
      InterfaceAddress address;
      address.name = platform::windows::fromUtf16(adapter->FriendlyName ? adapter->FriendlyName : L"");
      address.index = adapter->IfIndex;
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(socketAddress);
      std::memcpy(address.ip.data(), &ipv4->sin_addr, 4);  // in network order, as the array holds it
      // A loopback address on another adapter is still one.
      if (address.ip[0] == 127) continue;
      address.mask = maskOf(unicast->OnLinkPrefixLength);
      out.push_back(std::move(address));
    }
  }
  return out;
}

// SIO_KEEPALIVE_VALS sets both times, in milliseconds, and switches keep-alive on with them.
// Windows's SO_REUSEADDR would let a second listener take the port from under this one;
// SO_EXCLUSIVEADDRUSE refuses it. A listener binds over connections in TIME_WAIT anyway.
void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  const BOOL exclusive = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0)
    ec.assign(::WSAGetLastError(), boost::asio::error::get_system_category());
  else ec.clear();
}

void setKeepAliveTimes(boost::asio::ip::tcp::socket& socket, int seconds) {
  if (seconds <= 0 || !socket.is_open()) return;
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(std::min(seconds, INT_MAX / 1000)) * 1000;
  values.keepaliveinterval = values.keepalivetime;
  DWORD returned = 0;
  ::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
}

}  // namespace kx::sys
