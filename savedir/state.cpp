#include "savedir/state.hpp"

#include <filesystem>

#include "bundle/file_cache.hpp"
#include "host/util/random_id.hpp"
#include "platform/file.hpp"

namespace kx {

bool dirUsable(const std::string& folder) {
  if (folder.empty()) return false;
  if (!bundle::makeDirs(folder)) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(sys::fsPath(folder), ec)) return false;
  // A random name, so two hosts (or two tests) on one folder never collide, and a file a
  // person keeps there is never touched.
  const std::string probe = sys::joinPath(folder, ".tavrin-test-" + rid(8));
  auto file = sys::File::open(probe, sys::OpenMode::createNew);
  if (!file) return false;
  const bool closed = !file->close();
  // A folder where files can be made but not removed would fill with stale part files,
  // so a failed deletion fails the test too.
  const bool removed = !sys::removeFile(probe);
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
