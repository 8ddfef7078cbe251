/*
 * Serves the bytes to send by offset, from one file or from a bundle stream that is put together
 * on demand. readerFor picks the kind. BundleReader has walkLay cut each request into pieces,
 * copying headers and the end mark from the layout and reading data through the file cache. Both
 * readers open files on first use, and a read after Close opens them again.
 */
#include "bundle/reader.hpp"

#include <algorithm>
#include <stdexcept>

namespace kx::bundle {

BundleReader::BundleReader(Layout layout, std::vector<std::string> paths)
    : layout_(std::move(layout)), paths_(std::move(paths)) {
  if (paths_.size() != layout_.Items.size()) throw std::invalid_argument("BundleReader: one path per entry");
}

Status BundleReader::ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  std::size_t at = 0;
  return walkLay(layout_, offset, static_cast<std::int64_t>(buf.size()),
                 [&](Piece kind, int i, std::int64_t off, std::int64_t count) -> Status {
                   // Pieces arrive in stream order without gaps, so `at` alone places each one in
                   // `buf`.
                   auto piece = buf.subspan(at, static_cast<std::size_t>(count));
                   at += piece.size();
                   if (kind != Piece::data) {
                     const Bytes& src = kind == Piece::end ? layout_.End : layout_.Items[static_cast<std::size_t>(i)].H;
                     std::copy_n(src.begin() + off, piece.size(), piece.begin());
                     return {};
                   }
                   auto idx = static_cast<std::size_t>(i);
                   auto file = files_.get(idx, paths_[idx]);
                   if (!file) return std::unexpected(file.error());
                   auto got = (*file)->readAt(piece, off);
                   if (!got) return std::unexpected(got.error());
                   // Later offsets are fixed by the layout, so missing bytes cannot be skipped.
                   // Extra bytes in a file that is longer than its entry are not read.
                   if (*got < piece.size()) return fail("short read in " + layout_.Items[idx].Rel);
                   return {};
                 });
}

Status FileReader::ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  std::shared_ptr<OpenFile> file;
  {
    std::lock_guard lock(mu_);
    if (!file_) {
      auto opened = openFile(path_, OpenMode::read);
      if (!opened) return std::unexpected(opened.error());
      file_ = *opened;
    }
    // This copy keeps the handle open after unlocking, so reads can overlap and a Close in between
    // does not end them.
    file = file_;
  }
  auto got = file->readAt(buf, offset);
  if (!got) return std::unexpected(got.error());
  if (*got < buf.size()) return fail("short read");
  return {};
}

void FileReader::Close() {
  std::lock_guard lock(mu_);
  file_.reset();
}

std::unique_ptr<Reader> bundleReader(Layout layout, std::vector<std::string> paths) {
  return std::make_unique<BundleReader>(std::move(layout), std::move(paths));
}

std::unique_ptr<Reader> fileReader(std::string path) { return std::make_unique<FileReader>(std::move(path)); }

std::unique_ptr<Reader> readerFor(const LocalFile& file) {
  if (file.isBundle()) return bundleReader(layoutOf(file.Bundle), file.Paths);
  return fileReader(file.Path);
}

}  // namespace kx::bundle
