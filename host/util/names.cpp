#include "host/util/names.hpp"
#include "platform/file.hpp"

#include <filesystem>

namespace kx {

namespace {

// Extensions longer than this are not extensions but the tail of a long name.
constexpr std::size_t kMaxExtensionBytes = 32;

struct Split {
  std::string_view stem;
  std::string_view ext;
};

Split splitExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot > kMaxExtensionBytes) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// The longest start of `text` of at most `room` bytes that does not split a character.
std::string_view cutAtCharacter(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text;
  std::size_t k = room;
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
  return text.substr(0, k);
}

// A stem cut to `room` bytes. Only a stem that had to be cut loses the spaces and dots it
// now ends with (a name ending so is awkward to type and to open on other systems).
std::string cutStem(std::string_view stem, std::size_t room) {
  if (stem.size() <= room) return std::string(stem);
  std::string_view cut = cutAtCharacter(stem, room);
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '.')) cut.remove_suffix(1);
  if (cut.empty()) cut = cutAtCharacter("file", room);
  return std::string(cut);
}

// Names never hold either separator (sanitizeRel), so the last one of either kind ends the
// folder, whichever this system writes (Windows paths are joined with '\\').
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

std::string fitName(std::string_view name, std::size_t maxBytes) {
  if (name.size() <= maxBytes) return std::string(name);
  Split s = splitExtension(name);
  if (s.ext.size() >= maxBytes) s = {name, {}};
  return cutStem(s.stem, maxBytes - s.ext.size()) + std::string(s.ext);
}

std::vector<std::string> fitElements(std::vector<std::string> elements) {
  for (auto& e : elements) e = fitName(e);
  return elements;
}

std::string joinElements(const std::string& folder, const std::vector<std::string>& elements) {
  std::filesystem::path p = sys::fsPath(folder);
  for (const auto& e : elements) p /= sys::fsPath(e);
  return sys::utf8Path(p);
}

std::string partPathOf(const std::string& finalPath, const std::string& tag) {
  const std::string suffix = "." + tag + ".kxpart";
  auto [dir, base] = splitPath(finalPath);
  return dir + fitName(base, kMaxNameBytes - suffix.size()) + suffix;
}

std::string numberedName(std::string_view name, long n) {
  const std::string number = " (" + std::to_string(n) + ")";
  Split s = splitExtension(name);
  if (s.ext.size() + number.size() >= kMaxNameBytes) s = {name, {}};
  return cutStem(s.stem, kMaxNameBytes - number.size() - s.ext.size()) + number + std::string(s.ext);
}

}  // namespace kx
