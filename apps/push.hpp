// Pushing this PC's files and texts to another host app: this host joins the app as one
// of its devices, offers the files there, waits for the app's user to accept and uploads
// each file as sealed records with resumable, parallel PUTs, switching the route to the
// app when one fails. The host window follows every push through {"type": "push"}
// messages (states "pin", "waiting", "sending", "done", "declined", "failed", "away" and,
// for texts, "text-sent"). A push whose app stopped answering is "away": it stays stored
// and goes on once the app is back.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <string>
#include <vector>

#include "bundle/local_file.hpp"
#include "host/json/json.hpp"

namespace kx {

class Host;

// One push, kept in Host::pushes by transfer id for the life of the process. `cancelled`
// is set by a cancel; the push stops at its next check and reports "failed" with
// "cancelled".
struct PushState {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> running{true};  // false once this run of the push has ended

  // Under the host mutex. What a host window that connects now is shown of the push: its
  // last report, and the offered files and their paths (sent only with "waiting"). Kept
  // while the push runs or is away, and once it ended, until a window has heard the end.
  json::Value last;
  json::Value offered;
  bool endUnheard = false;
  // An away push is not resumed before this time (ms since the epoch), however soon its
  // app looks connected again.
  std::int64_t resumeAfter = 0;
};

inline constexpr std::string_view kCancelledErr = "cancelled";
inline constexpr std::string_view kNoDecryptErr = "the receiver could not decrypt the data";

// Runs one push of `files` under `tid` to app `appId` to its end, reporting only through
// push messages to the host window. `pin` is a PIN typed for this push (the app's own PIN
// when empty); `depth` counts fresh joins after the app refused the token (at most 3).
// `resume`: the push was offered before (by an earlier process, or before its app went
// away; apps/push_store.hpp), so the app is asked where it stands instead of being
// offered it again. `storedAs`: the settings snapshot that stores the push; the offer
// waits until it is on the disk. Takes the host mutex itself, never across a request.
boost::asio::awaitable<void> pushToApp(Host& h, std::string appId, std::string tid, std::vector<LocalFile> files,
                                       std::string pin, int depth, bool resume = false, std::uint64_t storedAs = 0);

// Starts pushing the outbox list of `tid` to app `appId` in the background with `pin`,
// stored until it ends (unless it is an attempt of the queue, which keeps its own).
// `resume`: as for pushToApp. Fails with "no such app" or "no files" when either is
// unknown. Call without the host mutex.
std::expected<void, std::string> startPushToApp(Host& h, const std::string& appId, const std::string& tid,
                                                const std::string& pin = "", bool resume = false);

// Every 2 s while the host runs: resumes the stored pushes whose app is connected again.
void resumePushesLoop(Host& h);

// At load: gives every stored push (all are from an earlier start of the host, and none
// runs yet) the state and report of an away push, since it waits for its app as one does.
// A window is shown it at once, the tray counts it and its Cancel forgets it; otherwise the
// person would see nothing of it until the app is back, and send the files again. mu held.
void adoptStoredPushesL(Host& h);

// Cancels push `tid` to app `appId` from the host window: a running one stops at its next
// check, an away one is forgotten. False when there is no such push. mu held.
bool cancelPushL(Host& h, const std::string& appId, const std::string& tid);

// The reports that bring a host window that connects now up to date: every push that runs
// or is away (a push stored by an earlier start of the host is away until its app is
// back), and every one that ended while no window heard it. mu held.
std::vector<json::Value> pushReportsForWindowL(Host& h);

// Seals `text` for app `appId` and posts it to the app's "/api/text"; the host window gets
// "text-sent" once the app took it. Errors: the join's, "bad public key", the transport
// error. Takes the host mutex itself, never across a request.
boost::asio::awaitable<std::expected<void, std::string>> pushText(Host& h, std::string appId, std::string text,
                                                                  std::string pin, int depth);

// Starts pushText in the background; a failure reaches the host windows as
// {"type": "error", "message"}. May be called with the host mutex held.
void startPushText(Host& h, const std::string& appId, const std::string& text);

}  // namespace kx
