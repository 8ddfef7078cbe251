// A plain file standing in for the clipboard (the `clip-file` option): lets everything above
// the clipboard run, and be tested, without a desktop.
#pragma once

#include <memory>
#include <string>

#include "platform/clipboard.hpp"

namespace kx::platform {

// Read returns the whole file as text; a missing or unreadable file is an error naming the
// file and the reason. While the file's identity, size and modification time (to the
// system's precision) are those of the last successful read or write, Read answers from
// memory without reading the file again, so the 600 ms watch loop costs a few stats.
//
// Write replaces the file through a temporary file beside it and a rename, so a reader
// never sees half a text; the file is readable by everybody and its data reaches the disk
// before the rename. Read and Write are safe to call from several threads at once.
std::shared_ptr<Clipboard> makeFileClipboard(const std::string& path);

}  // namespace kx::platform
