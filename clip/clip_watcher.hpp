// The echo filter of the clipboard watch: which texts seen on this PC's clipboard are new
// copies to share, and which are only what this host put there itself. Guarded by the
// host mutex (Host::clipW).
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct ClipWatcher {
  std::string last;     // the clipboard text seen last (or written last by the host)
  std::string applied;  // the text of the clip the host itself wrote last
  bool hasApplied = false;
  // Moves at the start and at the end of each of the host's own writes into the
  // clipboard (odd while one is under way): a read that overlapped a write may have seen
  // the clipboard as it was before, and must not be taken for a copy.
  std::uint64_t writes = 0;

  // Whether `text` is a new copy to share; `last` follows the clipboard either way. Not a
  // copy to share: the text seen last, white space only, more than kMaxAutoClipBytes
  // bytes, or the clip this host applied last (until another one arrives).
  bool changed(const std::string& text);
  // The text already on the clipboard, never to be shared.
  void prime(const std::string& text) { last = text; }
  // The host is writing an arrived clip into the clipboard.
  void setApplied(const std::string& text) {
    applied = text;
    hasApplied = true;
    last = text;
  }
};

}  // namespace kx
