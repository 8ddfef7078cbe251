#include "bundle/writer.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <unordered_set>

#include "host/util/names.hpp"
#include "platform/file.hpp"

namespace kx::bundle {

namespace {

// Past this many files written since the last flush, one flush of the whole file system
// is cheaper than one per file (each of those commits the journal on its own).
constexpr std::size_t kFlushEachUpTo = 16;

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(sys::fsPath(path), ec);
}

}  // namespace

BundleWriter::BundleWriter(const std::vector<Entry>& entries, std::vector<std::string> finals, const std::string& tag,
                           bool fresh)
    : layout_(layoutOf(entries)), tag_(tag), finals_(std::move(finals)), files_(OpenMode::write, fresh) {
  if (finals_.size() != entries.size()) throw std::invalid_argument("BundleWriter: one final path per entry");
  // Two entries may clean up to the same final path (two items without a name both
  // become "file"). Sharing one part file would let the second overwrite the first,
  // so a repeated part path gets the entry index added.
  std::unordered_set<std::string> seen;
  parts_.reserve(finals_.size());
  for (std::size_t i = 0; i < finals_.size(); ++i) {
    std::string part = partPathOf(finals_[i], tag);
    if (!seen.insert(part).second) {
      part = partPathOf(finals_[i], tag + "-" + std::to_string(i));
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
                     const auto index = static_cast<std::size_t>(i);
                     auto file = files_.get(index, parts_[index]);
                     if (!file) return std::unexpected(file.error());
                     if (auto wrote = (*file)->writeAt(piece, off); !wrote) return wrote;
                     std::lock_guard lock(dirtyMu_);
                     dirty_.insert(index);
                     return {};
                   }
                   const Bytes& want = kind == Piece::end ? layout_.End : layout_.Items[static_cast<std::size_t>(i)].H;
                   if (!std::equal(piece.begin(), piece.end(), want.begin() + off))
                     return fail("bundle header mismatch");
                   return {};
                 });
}

Status BundleWriter::Sync() {
  std::lock_guard syncing(syncMu_);
  std::unordered_set<std::size_t> dirty;
  {
    std::lock_guard lock(dirtyMu_);
    dirty.swap(dirty_);
  }
  Status result;
  bool flushed = false;
  if (dirty.size() > kFlushEachUpTo) {
    // One flush per file system the written files live on (almost always just one).
    std::map<std::uint64_t, std::string> systems;
    for (auto i : dirty) {
      const std::string dir = sys::parentOf(parts_[i]);
      if (auto id = sys::fileSystemOf(dir)) systems.emplace(*id, dir);
    }
    flushed = true;
    for (const auto& [id, dir] : systems) {
      result = syncFileSystem(dir);
      if (result) continue;
      // A system without such a flush has each file flushed below.
      if (result.error().code == std::errc::operation_not_supported) {
        result = {};
        flushed = false;
      }
      break;
    }
  }
  if (!flushed && result) {
    for (auto i : dirty) {
      auto file = files_.get(i, parts_[i]);
      if (!file) result = std::unexpected(file.error());
      else result = flushFile((*file)->file(), parts_[i]);
      if (!result) break;
    }
  }
  if (!result) {
    std::lock_guard lock(dirtyMu_);
    dirty_.merge(dirty);  // still to be flushed
  }
  return result;
}

void BundleWriter::Close() { files_.closeAll(); }

void BundleWriter::Discard() {
  Close();
  for (const auto& part : parts_) (void)sys::removeFile(part);
}

std::expected<std::vector<std::string>, Error> BundleWriter::Finish(const UniqueFn& unique) {
  if (auto flushed = Sync(); !flushed) return std::unexpected(flushed.error());
  Close();
  for (std::size_t i = 0; i < finals_.size(); ++i) {
    const std::int64_t size = layout_.Items[i].Size;
    if (size == 0 && !exists(parts_[i])) continue;
    if (auto settled = settleSize(parts_[i], size); !settled) return std::unexpected(settled.error());
  }
  std::vector<std::string> saved;
  saved.reserve(finals_.size());
  std::unordered_set<std::string> folders;
  for (std::size_t i = 0; i < finals_.size(); ++i) {
    const std::string folder = sys::parentOf(finals_[i]);
    // A folder that cannot be made shows up as the rename or create failing below.
    (void)makeDirs(folder);
    folders.insert(folder);
    // Nothing was written for an empty entry: it gets an empty file.
    auto placed = exists(parts_[i]) ? renameToFree(parts_[i], finals_[i], unique) : createEmptyAt(finals_[i], unique);
    // A failed rename leaves the part file in place; the caller sees the final path
    // missing rather than an error here.
    saved.push_back(placed ? std::move(*placed) : finals_[i]);
  }
  for (const auto& folder : folders) (void)syncFolder(folder);
  return saved;
}

std::shared_ptr<BundleWriter> newBundleWriter(const std::vector<Entry>& entries, std::vector<std::string> finals,
                                              const std::string& tag, bool fresh) {
  return std::make_shared<BundleWriter>(entries, std::move(finals), tag, fresh);
}

}  // namespace kx::bundle
