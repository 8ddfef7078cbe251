// Fuzzes the JSON reader and the coercions every handler reads peers' values through.
//
// Whatever the bytes: parse and parsePartial never fail other than by their answer, a
// parsed value written out reads back to the same text (the writer's output is a fixed
// point), a text the reader takes is also complete for the partial reader, and the
// coercions take every value of the tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "host/json/coerce.hpp"
#include "host/json/json.hpp"

using namespace kx;
using kx::fuzz::check;

namespace {

void coerceAll(const json::Value& v, int depth) {
  std::string s = json::jsString(v);
  check(json::utf16Length(json::jsSlice(s, 7)) <= 7, "jsSlice keeps at most n code units");
  (void)json::jsFloat(v);
  (void)json::jsInt(v);
  (void)json::truthy(v);
  if (depth > 64) return;
  if (v.isArray())
    for (const auto& e : v.arr()) coerceAll(e, depth + 1);
  if (v.isObject())
    for (const auto& [key, e] : v.obj()) {
      (void)v.find(key);
      coerceAll(e, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool complete = false;
  json::Value partial = json::parsePartial(text, &complete);
  coerceAll(partial, 0);

  auto parsed = json::parse(text);
  if (!parsed) return 0;
  check(complete, "a text parse takes is complete for parsePartial");
  coerceAll(*parsed, 0);
  std::string once = json::marshal(*parsed);
  auto again = json::parse(once);
  check(again.has_value(), "the writer's output parses");
  check(json::marshal(*again) == once, "the writer's output is a fixed point");
  return 0;
}
