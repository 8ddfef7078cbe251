/*
 * Tells fresh copies from repeats and from the host's own writes.
 */
#include "clip/clip_watcher.hpp"

#include "clip/clip_text.hpp"

namespace kx {

bool ClipWatcher::changed(const std::string& text) {
  if (text == last) return false;
  // Stored before the other tests, so a refused text counts as seen.
  last = text;
  if (trimSpace(text).empty()) return false;
  if (text.size() > kMaxAutoClipBytes) return false;
  return !(hasApplied && text == applied);
}

}  // namespace kx
