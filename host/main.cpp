#include <malloc.h>

#include "host/entry.hpp"

int main(int argc, char** argv) {
  // Buffers of 2 MiB and more (bodies and WebSocket messages of up to 4 MiB, the strings
  // parsed from them) get mappings of their own that go back to the system when freed.
  // glibc would raise this threshold after the first such buffer is freed and serve later
  // ones from its heaps, so that a few large requests left tens of MiB resident for good.
  // Set here, while the program has one thread: mallopt is not safe beside other threads.
  ::mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);  // NOLINT(concurrency-mt-unsafe): no other thread yet
  return kx::runEntry(argc, argv);
}
