// Waiting for the stored settings to reach the disk before doing what they describe.
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace kx {

class Host;

// Resumes once snapshot `number` of the settings (Host::saveCfgNumbered) is on the disk, or
// its write failed, without holding a thread meanwhile. mu must not be held.
boost::asio::awaitable<void> settingsWritten(Host& h, std::uint64_t number);

}  // namespace kx
