// Coroutines of the host and the background pool, meeting: a coroutine that must call
// something blocking hands it to the pool and resumes when it is done, and work that may
// run with the host mutex held starts a coroutine without running any of it there.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace kx {

class Host;

// Runs `work` on the background pool (host/signal/background.hpp) and resumes once it is
// done, holding neither the host mutex nor an I/O thread meanwhile. When the host is
// already going away the work does not run and the coroutine never resumes (it ends with
// the host's loop).
boost::asio::awaitable<void> onPool(Host& h, std::function<void(Host&)> work);

// Starts `task` on the host's loop, never inside this call (so it may be called with the
// host mutex held). An exception that escapes it is dropped.
void startOnLoop(Host& h, boost::asio::awaitable<void> task);

}  // namespace kx
