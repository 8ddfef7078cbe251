#include "host/entry.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  // First, while the program has one thread.
  kx::sys::tuneAllocator();
  return kx::runEntry(kx::sys::programArguments(argc, argv));
}
