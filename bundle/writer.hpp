// Receives a bundle stream straight into the separate files it carries.
//
// Each data byte is written into its entry's part file at its place, so ranges may
// arrive in any order and from several requests at once (after a resume, or with
// parallel uploads); header and end-mark bytes are compared with the ones the offered
// list implies. Finish renames the part files to free final names.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "bundle/disk.hpp"
#include "bundle/entry.hpp"
#include "bundle/file_cache.hpp"
#include "bundle/layout.hpp"

namespace kx::bundle {

class BundleWriter {
 public:
  // `finals[i]` is where entry i should end up; its part file is partPathOf(final, tag)
  // (entries whose final paths coincide get distinct part files). `fresh`: nothing of
  // this receive is on disk yet, so each part file is created anew on its first use and
  // one that is already there is never written into (the write fails instead).
  BundleWriter(const std::vector<Entry>& entries, std::vector<std::string> finals, const std::string& tag,
               bool fresh = false);

  // Writes the stream bytes at `offset`. Fails with "bundle header mismatch" when a
  // header or end-mark byte differs, "bundle overrun" past the end, or the file
  // system's error (with its code set) when a part file cannot be opened or written.
  // Safe to call from several threads at once.
  Status Write(ByteView bytes, std::int64_t offset);
  // Flushes every part file written since the last flush, so that everything Write put
  // there before this call is on the disk when it returns. Safe beside Write.
  Status Sync();
  // Closes every open part file.
  void Close();
  // Closes, then deletes every part file.
  void Discard();
  // Closes, checks that every entry's part file holds exactly its bytes (cutting longer
  // ones), then moves each part file to unique(final path) without replacing anything
  // (an entry of 0 bytes gets an empty file) and flushes the folders. Returns the paths
  // used, in entry order; a rename that fails leaves its part file in place and its path
  // in the list. Fails, renaming nothing, when a part file is missing or short: those
  // bytes are gone and the bundle must be received again.
  std::expected<std::vector<std::string>, Error> Finish(const UniqueFn& unique);

  const Layout& layout() const { return layout_; }
  const std::vector<std::string>& partPaths() const { return parts_; }
  const std::string& tag() const { return tag_; }

 private:
  Layout layout_;
  std::string tag_;
  std::vector<std::string> finals_;
  std::vector<std::string> parts_;
  FileCache files_;
  std::mutex dirtyMu_;
  std::unordered_set<std::size_t> dirty_;  // entries written since the last Sync
  std::mutex syncMu_;                      // one Sync at a time, so a Sync that returns covers every earlier write
};

std::shared_ptr<BundleWriter> newBundleWriter(const std::vector<Entry>& entries, std::vector<std::string> finals,
                                              const std::string& tag, bool fresh = false);

}  // namespace kx::bundle
