// One file inside a bundle, as an offer's file list names it.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct Entry {
  std::string Rel;        // JSON "rel": relative path with "/" separators
  std::int64_t Size = 0;  // JSON "size": bytes

  bool operator==(const Entry&) const = default;
};

}  // namespace kx
