// Receives a bundle stream straight into the separate files it carries.
//
// Each data byte is written into its entry's part file at its place, so ranges may
// arrive in any order and from several requests at once (after a resume, or with
// parallel uploads); header and end-mark bytes are compared with the ones the offered
// list implies. Finish renames the part files to free final names.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bundle/entry.hpp"
#include "bundle/file_cache.hpp"
#include "bundle/layout.hpp"

namespace kx::bundle {

// Gives a free path for a wanted one ("a.txt" taken → "a (1).txt").
using UniqueFn = std::function<std::string(const std::string&)>;

class BundleWriter {
 public:
  // `finals[i]` is where entry i should end up; its part file is that path + "." +
  // tag + ".kxpart" (entries whose final paths coincide get distinct part files).
  BundleWriter(const std::vector<Entry>& entries, std::vector<std::string> finals, const std::string& tag);

  // Writes the stream bytes at `offset`. Fails with "bundle header mismatch" when a
  // header or end-mark byte differs, "bundle overrun" past the end, or the file
  // system's error (with its code set) when a part file cannot be opened or written.
  // Safe to call from several threads at once.
  Status Write(ByteView bytes, std::int64_t offset);
  // Closes every open part file.
  void Close();
  // Closes, then deletes every part file.
  void Discard();
  // Closes, then moves each part file to unique(final path) (an entry with nothing
  // written gets an empty file) and returns the paths used, in entry order.
  std::vector<std::string> Finish(const UniqueFn& unique);

  const Layout& layout() const { return layout_; }
  const std::vector<std::string>& partPaths() const { return parts_; }

 private:
  Layout layout_;
  std::vector<std::string> finals_;
  std::vector<std::string> parts_;
  FileCache files_{OpenMode::write};
};

std::shared_ptr<BundleWriter> newBundleWriter(const std::vector<Entry>& entries, std::vector<std::string> finals,
                                              const std::string& tag);

}  // namespace kx::bundle
