// Fuzzes loading the queue file, which a damaged disk, a crash in the middle of a write
// that bypassed the rename, another version or a hand edit can leave in any state.
//
// Whatever the bytes: a refused file changes nothing (the queue stays as it was), and what
// is loaded is written as a file that loads again to the same file and the same view.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "host/json/json.hpp"
#include "queue/drop_queue.hpp"

using namespace kx;
using kx::fuzz::check;

namespace {

// A fixed clock and ids, so that two queues given the same file end the same.
DropQueueOptions fixedOptions() {
  DropQueueOptions o;
  o.now = [] { return std::int64_t{1'800'000'000'000}; };
  o.newId = [n = 0]() mutable { return "fuzz" + std::to_string(100000000 + n++); };
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DropQueue queue(fixedOptions());
  const std::string empty = queue.Marshal();
  auto loaded = queue.Load(bytes);
  if (!loaded) {
    check(queue.Marshal() == empty, "a refused file changes nothing");
    return 0;
  }
  const std::string written = queue.Marshal();
  DropQueue again(fixedOptions());
  check(again.Load(written).has_value(), "a written queue file loads");
  check(again.Marshal() == written, "a written queue file loads to the same file");
  check(json::marshal(again.View()) == json::marshal(queue.View()), "and to the same view");
  return 0;
}
