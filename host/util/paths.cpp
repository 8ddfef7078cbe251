/*
 * Turns a peer's path into a list of cleaned elements, and finds a free name beside an existing
 * file by asking the file system. sanitizeRel is pure string work built on cleanPiece; uniquePath
 * probes numbered candidates until one is free.
 */
#include "paths.hpp"

#include <filesystem>

#include "host/util/names.hpp"
#include "platform/file.hpp"

namespace kx {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Characters that some file systems reject or that shells and dialogs treat specially.
bool isUnsafe(unsigned char c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*': return true;
    // The unsigned parameter matters: as negative chars, the bytes of non-ASCII UTF-8 characters
    // would fall below 0x20 and be replaced.
    default: return c < 0x20;
  }
}

std::string cleanPiece(std::string_view piece) {
  std::string out(piece);
  for (char& c : out) {
    if (isUnsafe(static_cast<unsigned char>(c))) c = '_';
  }
  const auto first = out.find_first_not_of(" .");
  if (first == std::string::npos) return {};
  // Cannot be npos, since a character to keep was found above. For example " .a:b. " becomes
  // "a_b".
  const auto last = out.find_last_not_of(" .");
  return out.substr(first, last - first + 1);
}

// A link counts, even one that points nowhere: its name is taken.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(sys::fsPath(path), ec));
}

}  // namespace

std::vector<std::string> sanitizeRel(std::string_view rel, std::string_view name) {
  // A rel that is given but cleans away to nothing does not fall back to name: "../.." gives
  // "file".
  std::string_view source = !rel.empty() ? rel : !name.empty() ? name : std::string_view("file");
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < source.size()) {
    while (i < source.size() && isSeparator(source[i])) ++i;
    std::size_t start = i;
    while (i < source.size() && !isSeparator(source[i])) ++i;
    // Reached when only separators were left, as at the end of "a/b/".
    if (i == start) break;
    std::string piece = cleanPiece(source.substr(start, i - start));
    // Trimming dots already turns "." and ".." into "", but the rule is kept explicit.
    if (piece.empty() || piece == "." || piece == "..") continue;
    parts.push_back(std::move(piece));
  }
  if (parts.empty()) parts.emplace_back("file");
  return parts;
}

std::string uniquePath(const std::string& path) {
  if (!exists(path)) return path;
  const auto lastSep = path.find_last_of('/');
  const auto elementStart = lastSep == std::string::npos ? 0 : lastSep + 1;
  const std::string folder = path.substr(0, elementStart);
  const std::string name = path.substr(elementStart);
  for (long n = 1;; ++n) {
    // Numbers the original name each time, so suffixes never pile up: "a (1).txt" is followed by
    // "a (2).txt".
    std::string candidate = folder + numberedName(name, n);
    if (!exists(candidate)) return candidate;
  }
}

}  // namespace kx
