// One file, or one bundle of small files, that this PC sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bundle/entry.hpp"

namespace kx {

struct LocalFile {
  std::string Path;                // absolute path of a single file; empty for a bundle
  std::string Name;                // base name; for a bundle the count + " files (bundle)"
  std::int64_t Size = 0;           // bytes; for a bundle the length of the whole stream
  std::string Rel;                 // path relative to the picked folder ("/" separators); a bundle: Name
  std::vector<Entry> Bundle;       // a bundle's files in stream order; empty for a single file
  std::vector<std::string> Paths;  // a bundle's absolute file paths, in the order of Bundle
  bool Sent = false;               // served to its end once

  bool isBundle() const { return !Bundle.empty(); }
};

}  // namespace kx
