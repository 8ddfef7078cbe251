// The uploading half of a push: one file at a time, only the parts the app does not hold
// yet, in segments of up to 8 MiB sent by up to four workers at once, each segment tried
// up to nine times with growing waits, switching the route to the app from a segment's
// second failure on. A segment the app refuses as not accepted is not tried again.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "bundle/local_file.hpp"

namespace kx {

class Host;
struct PushState;

inline constexpr int kPushPasses = 6;     // status checks of one file, the last only confirms
inline constexpr int kPushWorkers = 4;    // segments of one file in flight at once
inline constexpr int kSegmentTries = 9;   // sends of one segment before the push fails
inline constexpr int kRetryStepMs = 500;  // the wait after failure n is (n + 1) times this
// A receiver that holds every byte but has not finished the file is asked again every
// kSettleWaitMs, up to kSettleChecks times (past the 30 s a stalled request body is given).
inline constexpr int kSettleWaitMs = 1000;
inline constexpr int kSettleChecks = 45;
// The error of a push whose parts the app refuses as not accepted: it no longer knows the
// offer as taken (it may have restarted before it stored its acceptance).
inline constexpr std::string_view kPartsRefusedErr = "upload 403";

// What every file of one push shares.
struct PushUpload {
  Host& h;
  std::string appId;
  std::string tid;
  std::string pin;  // for joins after the app refused the token
  std::shared_ptr<PushState> state;
  // Bytes of the push that the app holds, across all files.
  std::shared_ptr<std::atomic<std::int64_t>> sent;
  // Called (without the host mutex) after a failure moved the app to another route.
  std::function<void()> routeSwitched;
};

// Uploads file `index` of the push until the app confirms that it holds all of it. Errors:
// the first recorded error of a worker ("cancelled", "the receiver could not decrypt the
// data", "upload <status>", a transport or read error), a transport error of a status
// check, "receiver did not confirm <name>" after kPushPasses checks that found parts
// missing or kSettleChecks that found all there but the file not finished, or the key's
// error.
boost::asio::awaitable<std::expected<void, std::string>> uploadFile(const PushUpload& push, const LocalFile& file,
                                                                    std::size_t index);

}  // namespace kx
