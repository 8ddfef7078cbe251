// Names of received files and of their part files, kept within the file system's limit on
// one name. Peers choose names of up to 255 UTF-16 units, which can be several times as
// many bytes; a folder takes only 255 bytes per name, and a part file adds its tag and
// ".kxpart", a taken name its " (n)". Pure string work.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Bytes in one file or folder name on the file systems a save folder lives on.
inline constexpr std::size_t kMaxNameBytes = 255;

// `name` within `maxBytes` bytes. A name that fits comes back unchanged. Otherwise the
// extension (from the last dot, when that is at most 32 bytes) is kept and the stem is
// cut at a UTF-8 character boundary, dropping the spaces and dots it then ends with;
// "file" stands in for a stem of which nothing is left.
std::string fitName(std::string_view name, std::size_t maxBytes = kMaxNameBytes);

// Every element fitted with fitName.
std::vector<std::string> fitElements(std::vector<std::string> elements);

// `elements` joined onto `folder`.
std::string joinElements(const std::string& folder, const std::vector<std::string>& elements);

// The part file that receives `finalPath` in one receive, told apart by `tag`: the same
// folder and "<final name>.<tag>.kxpart", the final name's stem shortened so that the
// whole name fits.
std::string partPathOf(const std::string& finalPath, const std::string& tag);

// "<stem> (n)<extension>" within the limit (extension as for fitName): the number is
// always kept whole and the stem gives way ("a.tar.gz" → "a.tar (1).gz",
// ".env" → " (1).env").
std::string numberedName(std::string_view name, long n);

}  // namespace kx
