/*
 * Sorts a send list into single files and bundles: planLocal first collects indexes into groups in
 * one pass, then turns each group into a LocalFile whose stream size comes from layoutOf.
 */
#include "bundle/plan.hpp"

#include <algorithm>
#include <string>

#include "bundle/layout.hpp"

namespace kx::bundle {

std::string bundleName(std::size_t n) { return std::to_string(n) + " files (bundle)"; }

std::vector<LocalFile> planLocal(const std::vector<LocalFile>& files) {
  auto small = [](const LocalFile& f) { return f.Size <= SMALL; };
  if (static_cast<std::size_t>(std::count_if(files.begin(), files.end(), small)) < MIN_FILES) return files;

  // Groups of indexes in list order; `current` is the open bundle's group, if any.
  std::vector<std::vector<std::size_t>> groups;
  std::ptrdiff_t current = -1;
  std::int64_t running = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (!small(f)) {
      // `current` is left alone, so later small files still join the open bundle at its earlier
      // place.
      groups.push_back({i});
      continue;
    }
    // With files of exactly 4 MiB a bundle takes 63: their allowances add 4032 bytes, so the 64th
    // would pass the limit.
    if (current < 0 || running + f.Size > MAX_BUNDLE) {
      groups.emplace_back();
      current = static_cast<std::ptrdiff_t>(groups.size()) - 1;
      running = 0;
    }
    groups[static_cast<std::size_t>(current)].push_back(i);
    running += f.Size + PER_FILE_ALLOWANCE;
  }

  std::vector<LocalFile> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    if (g.size() == 1) {
      out.push_back(files[g[0]]);
      continue;
    }
    LocalFile b;
    b.Name = b.Rel = bundleName(g.size());
    for (auto i : g) {
      b.Bundle.push_back(Entry{files[i].Rel, files[i].Size});
      b.Paths.push_back(files[i].Path);
    }
    b.Size = layoutOf(b.Bundle).Total;
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace kx::bundle
