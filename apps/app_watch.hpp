// Keeping remembered apps in view: bringing them back at start, checking the watched ones
// at their current address, and sweeping for one that stopped answering there (its
// remembered addresses first, then every address of this PC's /24 networks).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "host/util/local_addr.hpp"

namespace kx {

class Host;

inline constexpr int kWatchMsDefault = 3000;
inline constexpr std::chrono::milliseconds kWatchInfoTimeout{900};
inline constexpr std::chrono::milliseconds kSweepInfoTimeout{800};
inline constexpr std::size_t kSweepBatch = 64;
inline constexpr std::size_t kReconnectAtStart = 8;
// A reconnecting app whose sweeps found nothing more than this many times is offline.
inline constexpr int kMaxMisses = 6;

// One sweep for the remembered app `id`: its remembered URLs in order, then every
// address of `sweepList` at its remembered port (53530 when none), kSweepBatch at a
// time, ending early once one answers with its id or the app became "connected" another
// way. Nothing found while "reconnecting" counts a miss; past kMaxMisses the app goes
// "offline". Returns whether it was found. Does nothing (false) while another sweep of
// the id runs or when the app is not remembered. Takes the host mutex itself.
boost::asio::awaitable<bool> findApp(Host& h, std::string id);

// Asks `url` for the remembered app `id`: when it answers with that id (and the key the
// app is known by), the sighting is merged and the app watched; otherwise the URL is
// marked as failed. Returns whether the app was found there. Takes the host mutex itself.
boost::asio::awaitable<bool> checkAppAt(Host& h, std::string id, std::string url);

// findApp in the background. Any thread, host mutex held or not.
void startFindApp(Host& h, const std::string& id);

// The addresses a sweep tries: .1 to .254 of each of `locals`' first three numbers,
// without repeats and without this PC's own addresses; with `loopback` also 127.0.0.1 to
// 127.0.0.254 and this PC's own addresses.
std::vector<std::string> sweepList(const std::vector<LocalAddr>& locals, bool loopback);

}  // namespace kx
