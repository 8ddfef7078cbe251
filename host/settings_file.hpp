// Reading the settings file at start and replacing it safely.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "host/cfg.hpp"

namespace kx {

// Writes `data` to path + ".tmp" (mode 0600), flushes it to the disk, renames it over
// `path` and flushes the folder, so that after a power cut the file is either the old one
// or the new one, whole. Fails with a sentence naming the step and the system's reason;
// the temporary file is removed then.
std::expected<void, std::string> replaceFile(const std::string& path, std::string_view data);

struct LoadedCfg {
  Cfg cfg;
  // When the file could not be read or was not one whole JSON object: why, and the name
  // it was set aside under (empty when renaming it failed too).
  std::string problem;
  std::string setAside;
};

// Reads the settings at `path`. A missing or empty file gives fresh settings. A file that
// cannot be read, or does not hold one whole JSON object, is renamed to
// path + ".bad-" + the time in ms, so that the next save cannot overwrite the identity,
// trust list and stored offers it may still hold; whatever could be decoded from it before
// the damage is used.
LoadedCfg loadCfgKeepingDamaged(const std::string& path);

}  // namespace kx
