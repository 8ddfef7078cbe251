// Adopting an app that joined this host: finding the app's own address from the one it
// joined from, so that it becomes a live, watched and remembered app.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace kx {

class Host;

inline constexpr std::chrono::milliseconds kAdoptInfoTimeout{900};

// Whether `id` is both a live app and a remembered one. Host mutex held.
bool appLiveAndKnownL(const Host& h, const std::string& id);

// Starts the adoption of the app `id` that joined from `ip` giving `port` (0 when it gave
// none) in the background and returns at once. Host mutex held. When no port answers with
// the app's id, a line goes to standard error and the joiner stays a plain device.
void adoptJoinedApp(Host& h, const std::string& id, const std::string& ip, int port);

// The adoption itself: true when the app was found (or needed no probing). Takes the host
// mutex itself; two adoptions of one id never run at once (the second answers false).
boost::asio::awaitable<bool> adoptApp(Host& h, std::string id, std::string ip, int port);

// One line to standard error, after the local date and time (not to the program log).
void stderrLine(const std::string& text);

}  // namespace kx
