// Turning names that peers send into safe path elements, and finding a free file name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Safe path elements of a relative path sent by a peer. Uses `rel`, else `name`, else
// "file"; splits at every run of '/' and '\'; in each piece replaces control characters
// (U+0000-U+001F) and < > : " | ? * by '_', then trims leading and trailing runs of spaces
// and dots; drops pieces that end up empty, "." or "..". Never returns an empty list: when
// nothing usable is left the result is the single element "file". No element can climb
// out of the folder it is joined to.
std::vector<std::string> sanitizeRel(std::string_view rel, std::string_view name);

// A name at which nothing exists yet. Returns `path` itself when nothing is there (any
// failing status query counts as free, as callers then create the file). Otherwise tries
// "<path without extension> (n)<extension>" for n = 1, 2, ... and returns the first free
// one. The extension runs from the last dot of the last path element (when at most 32
// bytes), so "a.tar.gz" gives "a.tar (1).gz" and ".env" gives " (1).env" in the same
// folder; a name that would pass 255 bytes gives way in its stem (numberedName). A
// dangling symbolic link counts as taken: writing through it would create a file
// somewhere else.
std::string uniquePath(const std::string& path);

}  // namespace kx
