// Turning the paths picked on this PC into the list of files to send.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/local_file.hpp"

namespace kx {

// The absolute, lexically normal form of `path` without a trailing separator (so that
// its parent is the folder that holds the picked item). Nothing when it cannot be made
// absolute (an empty path, or no current folder).
std::optional<std::string> absolutePath(std::string_view path);

// Appends the regular files at or under `path` to `list`: a file itself, or every file
// inside a folder, entries in name order. Rel is the path relative to `base` with "/"
// separators. Links are followed, but a folder already visited in this walk (by device
// and inode) is not entered again, so a folder that holds itself through a link cannot
// make the walk endless. Devices, pipes and sockets are skipped.
// Fails with "stat <path>: <reason>" when `path` itself cannot be looked up, or
// "open <path>: <reason>" when a picked folder cannot be listed; problems with items
// inside a folder are skipped.
std::expected<void, std::string> walkLocal(const std::string& path, const std::string& base,
                                           std::vector<LocalFile>& list);

}  // namespace kx
