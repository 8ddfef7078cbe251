#include "bundle/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

namespace kx::bundle {

BundleWriter::BundleWriter(const std::vector<Entry>& entries, std::vector<std::string> finals, const std::string& tag)
    : layout_(layoutOf(entries)), finals_(std::move(finals)) {
  if (finals_.size() != entries.size()) throw std::invalid_argument("BundleWriter: one final path per entry");
  // Two entries may clean up to the same final path (two items without a name both
  // become "file"). Sharing one part file would let the second overwrite the first,
  // so a repeated part path gets the entry index added.
  std::unordered_set<std::string> seen;
  parts_.reserve(finals_.size());
  for (std::size_t i = 0; i < finals_.size(); ++i) {
    std::string part = finals_[i] + "." + tag + ".kxpart";
    if (!seen.insert(part).second) {
      part = finals_[i] + "." + tag + "-" + std::to_string(i) + ".kxpart";
      seen.insert(part);
    }
    parts_.push_back(std::move(part));
  }
}

Status BundleWriter::Write(ByteView bytes, std::int64_t offset) {
  std::size_t at = 0;  // pieces come in stream order, so they consume `bytes` front to back
  return walkLay(layout_, offset, static_cast<std::int64_t>(bytes.size()),
                 [&](Piece kind, int i, std::int64_t off, std::int64_t count) -> Status {
                   auto piece = bytes.subspan(at, static_cast<std::size_t>(count));
                   at += piece.size();
                   if (kind == Piece::data) {
                     auto file = files_.get(static_cast<std::size_t>(i), parts_[static_cast<std::size_t>(i)]);
                     if (!file) return std::unexpected(file.error());
                     return (*file)->writeAt(piece, off);
                   }
                   const Bytes& want = kind == Piece::end ? layout_.End : layout_.Items[static_cast<std::size_t>(i)].H;
                   if (!std::equal(piece.begin(), piece.end(), want.begin() + off)) return fail("bundle header mismatch");
                   return {};
                 });
}

void BundleWriter::Close() { files_.closeAll(); }

void BundleWriter::Discard() {
  Close();
  for (const auto& part : parts_) ::unlink(part.c_str());
}

std::vector<std::string> BundleWriter::Finish(const UniqueFn& unique) {
  Close();
  std::vector<std::string> saved;
  saved.reserve(finals_.size());
  for (std::size_t i = 0; i < finals_.size(); ++i) {
    std::string final = unique(finals_[i]);
    // A folder that cannot be made shows up as the rename or create failing below.
    (void)makeDirs(std::filesystem::path(final).parent_path().string());
    if (::access(parts_[i].c_str(), F_OK) != 0) {
      // Nothing was written: an empty file. O_EXCL so that a file which appeared under
      // that name in the meantime is never truncated.
      int fd = ::open(final.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    } else {
      // A failed rename leaves the part file in place; the caller sees the final path
      // missing rather than an error here.
      std::rename(parts_[i].c_str(), final.c_str());
    }
    saved.push_back(std::move(final));
  }
  return saved;
}

std::shared_ptr<BundleWriter> newBundleWriter(const std::vector<Entry>& entries, std::vector<std::string> finals,
                                              const std::string& tag) {
  return std::make_shared<BundleWriter>(entries, std::move(finals), tag);
}

}  // namespace kx::bundle
