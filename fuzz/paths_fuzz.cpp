// Fuzzes how names and relative paths that peers send become path elements under the save
// folder.
//
// Input: a relative path and a name, split at the first zero byte. Whatever they hold:
// there is at least one element; no element is empty, "." or "..", holds a separator, a
// control character or one of < > : " | ? *, or starts or ends with a space or a dot;
// cleaning the cleaned path again changes nothing; fitted elements keep within 255 bytes
// and never cut a character of a well-formed name in half.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "host/util/names.hpp"
#include "host/util/paths.hpp"

using namespace kx;
using kx::fuzz::check;

namespace {

// Lead and continuation bytes in their places (enough to see a character cut in half).
bool wholeCharacters(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto lead = static_cast<unsigned char>(s[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

void checkElement(const std::string& e) {
  check(!e.empty() && e != "." && e != "..", "no empty, . or .. element");
  for (unsigned char c : e) {
    check(c >= 0x20, "no control character");
    check(std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) == std::string_view::npos,
          "no separator or reserved character");
  }
  check(e.front() != ' ' && e.front() != '.' && e.back() != ' ' && e.back() != '.',
        "no leading or trailing space or dot");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  std::string_view rel = input.substr(0, cut);
  std::string_view name = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  auto elements = sanitizeRel(rel, name);
  check(!elements.empty(), "at least one element");
  std::string joined;
  for (const auto& e : elements) {
    checkElement(e);
    joined += (joined.empty() ? "" : "/") + e;
  }
  check(sanitizeRel(joined, "") == elements, "cleaning a cleaned path changes nothing");

  auto fitted = fitElements(elements);
  for (std::size_t i = 0; i < fitted.size(); ++i) {
    check(!fitted[i].empty() && fitted[i].size() <= kMaxNameBytes, "a fitted element keeps within the limit");
    check(!wholeCharacters(elements[i]) || wholeCharacters(fitted[i]), "fitting never cuts a character in half");
  }
  return 0;
}
