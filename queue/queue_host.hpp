// The Drop Queue on the running host: deciding whether a drop goes out now or waits,
// remembering browsers that left so they can be chosen while away, spotting a device that
// came back under a new id, starting the attempts of the items whose device is back,
// following them through the messages the host sends its own window, and the queue file.
//
// Lock order: the host mutex, then the core's own mutex inside DropQueue. Functions whose
// names end in L expect the host mutex held; the others take it themselves and never hold
// it across the disk, the network or a walk of folders.
//
// The queue file is written by its own writer thread from a snapshot encoded under the
// host mutex (`qChangedL`), through a temporary file that is flushed before it replaces
// the file. `queueAdd` waits until its item is on the disk before it answers, so a drop
// acknowledged to the person survives a crash.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/json/json.hpp"
#include "host/queue_events.hpp"
#include "host/util/snapshot_writer.hpp"
#include "queue/drop_queue.hpp"

namespace kx {

class Host;

inline constexpr std::string_view kQueueFileName = "tavrin-queue.json";
inline constexpr std::size_t kRecentBrowsers = 12;      // remembered browsers kept after each join
inline constexpr std::int64_t kQueueStallMs = 900'000;  // an attempt without progress this long fails
inline constexpr std::int64_t kQueueTickMs = 2'000;     // how often the loop looks at the queue
inline constexpr std::int64_t kQueueSweepMs = 60'000;   // sweeps for one app at most this often
inline constexpr std::int64_t kQueueProgressMs = 300;   // views sent for progress at most this often

// A browser as it was at its last join.
struct SeenBrowser {
  std::string name;
  std::string kind;
  std::string address;
};

// The Drop Queue's part of the Host (h.qs). Every field but Q (which has its own mutex)
// and the writer (which has its own thread) is guarded by the host mutex.
struct QueueState {
  explicit QueueState(std::string filePath, DropQueueOptions options = {});

  DropQueue Q;
  std::string path;
  std::set<std::string> tids;                 // transfer ids of attempts in progress
  std::map<std::string, SeenBrowser> recent;  // remembered browsers by id (memory only)
  std::vector<std::string> order;             // ids of `recent`, oldest first
  std::set<std::string> probing;              // apps being looked for right now
  std::map<std::string, std::int64_t> swept;  // last network sweep for an app (ms)
  std::int64_t pushAt = 0;                    // last view sent because of progress (ms)
  std::int64_t StallMs = kQueueStallMs;
  QueueEventFn OnQueue;
  SnapshotWriter writer;  // the queue file
};

// Makes the state and reads the queue file in `folder`. A file that cannot be read starts
// an empty queue; one that is not a queue file is renamed to its name + ".bad-" + the time
// in ms (a line on standard error says so) and the queue starts empty.
std::unique_ptr<QueueState> newQueueState(const std::string& folder);

// Hands the queue file's newest contents to its writer (no disk work here).
void qSaveL(Host& h);
// Sends the view to the host windows.
void qPushL(Host& h);
// qSaveL, then qPushL: after every change of the stored state.
void qChangedL(Host& h);
// Returns once every save asked for so far is on the disk. Host mutex not held.
void qFlush(Host& h);

// Devices.
void seenBrowserL(Host& h, const std::string& id, const std::string& name, const std::string& kind,
                  const std::string& address);
// Merges old ids of the same device (same name, kind and address, not connected) into
// `id` and moves their waiting and failed items over. Returns how many old ids merged.
int sameDeviceL(Host& h, const std::string& id, const std::string& name, const std::string& kind,
                const std::string& address, bool isApp);
json::Value offlineListL(const Host& h);
bool qOnlineL(const Host& h, const std::string& id);
// Whether `tid` is an attempt of the queue in progress: the queue, not the push, then
// decides what happens after a failure (it tries again from the beginning) or a crash of
// this host (it goes on under the same transfer id).
bool qOwnsTidL(const Host& h, const std::string& tid);
// Whether some device record with that id has an open socket.
bool connectedL(const Host& h, const std::string& id);
// A browser's last socket closed: its attempts in progress fail.
void qDeviceGoneL(Host& h, const std::string& id);
// An app that joined this host was adopted: it is no longer a remembered browser, its
// items become app items (saved from now on), and older ids of the same app merge into it.
void qAdoptedL(Host& h, const std::string& id, const std::string& name, const std::string& kind,
               const std::string& address);

// Sending and queueing. None expects the host mutex.
// Sends now, or queues for a known device that is away; errors as offerNow or queueAdd.
std::expected<json::Value, std::string> offerPaths(Host& h, const std::string& to,
                                                   const std::vector<std::string>& paths);
// A file or folder on this PC as a source; the error names the path.
std::expected<QSrc, std::string> qSrcOf(const std::string& path);
// Queues `paths` for `to`; answers {"queued","qid","dup","files","total","browser"} once
// the item is on the disk. Errors: "no files", or the core's.
std::expected<json::Value, std::string> queueAdd(Host& h, const std::string& to, const std::vector<std::string>& paths);

// Attempts.
void qTick(Host& h);
void qStart(Host& h, const QItem& item);
void qEndL(Host& h, const QItem& item, const std::string& outcome, const std::string& message);
// Every message to the host window passes here; those of the queue's attempts move them on.
void qHookL(Host& h, const json::Value& message);
void qDeclinedL(Host& h, const std::string& tid, const std::string& name);
// Looks for the remembered app `id` at its remembered addresses, then (when `force`, or
// its last sweep is a minute old) sweeps the network for it. One probe per app at a time.
boost::asio::awaitable<void> qProbe(Host& h, std::string id, bool force);
void startProbe(Host& h, const std::string& id, bool force);

// Host window operations.
void qOp(Host& h, const json::Value& body);
json::Value qInfoL(const Host& h);

}  // namespace kx
