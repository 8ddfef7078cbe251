#include "savedir/state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "bundle/file_cache.hpp"
#include "host/util/random_id.hpp"

namespace kx {

bool dirUsable(const std::string& folder) {
  if (folder.empty()) return false;
  if (!bundle::makeDirs(folder)) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return false;
  // A random name, so two hosts (or two tests) on one folder never collide, and a file a
  // person keeps there is never touched.
  const std::string probe = (std::filesystem::path(folder) / (".tavrin-test-" + rid(8))).string();
  const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool closed = ::close(fd) == 0;
  // A folder where files can be made but not removed would fill with stale part files,
  // so a failed deletion fails the test too.
  const bool removed = ::unlink(probe.c_str()) == 0;
  return closed && removed;
}

bool saveDirState::dirUsableCached(const std::string& folder, bool force) {
  if (!force) {
    std::lock_guard lock(mu);
    if (auto it = cache.find(folder); it != cache.end() && nowMs() - it->second.at < kUsableMemoryMs)
      return it->second.ok;
  }
  const bool ok = dirUsable(folder);
  std::lock_guard lock(mu);
  cache[folder] = usable{ok, nowMs()};
  return ok;
}

std::optional<usable> saveDirState::lastTest(const std::string& folder) {
  std::lock_guard lock(mu);
  if (auto it = cache.find(folder); it != cache.end()) return it->second;
  return std::nullopt;
}

}  // namespace kx
