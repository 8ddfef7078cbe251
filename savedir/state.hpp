// The save folder's run-time state and the write test that decides whether a folder can
// take received files. The host keeps one `saveDirState` as its field `sd`.
//
// Locking: `warn`, `broken`, `ignore` and `retesting` belong to the host and are guarded by
// the host mutex. `cache` has its own small mutex (`mu`), taken inside the host mutex or
// alone and never held while a write test runs, so a slow disk does not block other cache
// users. The write test itself runs without the host mutex (savedir/active.cpp): a folder
// on a stalled USB stick or network share must not stall every request.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kx {

// Result of one write test of a folder.
struct usable {
  bool ok = false;
  std::int64_t at = 0;  // ms since the Unix epoch
};

// How long a write test result is trusted before the folder is tested again.
inline constexpr std::int64_t kUsableMemoryMs = 1500;

struct saveDirState {
  std::mutex mu;                        // guards `cache` only
  std::string warn;                     // shown while the chosen folder is not in use
  std::int64_t broken = 0;              // ms; until then the chosen folder counts as unusable
  std::map<std::string, usable> cache;  // folder → last write test
  bool ignore = false;                  // the stored choice is overridden by the dir option
  bool retesting = false;               // a background test of the chosen folder is under way

  // The write test with memory: a result younger than 1.5 s is reused unless `force`;
  // otherwise the folder is tested again (without `mu` held) and the result remembered.
  bool dirUsableCached(const std::string& folder, bool force);
  // The last result for `folder`, however old, without testing; none when never tested.
  std::optional<usable> lastTest(const std::string& folder);
};

// The write test. Creates the folder with its missing parents (0755); it must then be a
// folder in which a fresh ".tavrin-test-" + 8 random characters file can be created (read
// and write, truncated, 0666), closed and deleted. False for an empty name or when any
// step fails, the deletion included. Touches the disk; takes no lock.
bool dirUsable(const std::string& folder);

}  // namespace kx
