// What every fuzz target does when an invariant breaks: says which one and aborts, so
// libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kx::fuzz {

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

[[noreturn]] inline void broken(const std::string& what) { broken(what.c_str()); }

inline void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

}  // namespace kx::fuzz
