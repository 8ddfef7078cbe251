// Which of the files to send go together into bundles.
#pragma once

#include <vector>

#include "bundle/local_file.hpp"

namespace kx::bundle {

// When at least MIN_FILES files are SMALL or smaller, groups them in list order into
// bundles that close before their running size (each file's size + 64) would pass
// MAX_BUNDLE; larger files stay single, in place. A group of one stays a single file.
// Fewer small files: the list unchanged.
std::vector<LocalFile> planLocal(const std::vector<LocalFile>& files);

// The name (and rel) of a bundle of n files: n + " files (bundle)".
std::string bundleName(std::size_t n);

}  // namespace kx::bundle
