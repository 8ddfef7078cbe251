/*
 * Seals a file as records, each with its own tag, and opens them again from a stream cut at
 * arbitrary points. sealRange and Decoder must agree on the nonce, built from file and record
 * index, and on the additional data, which carries the file size. Push gathers bytes, consume cuts
 * them into whole records, and openRecord verifies each before handing it on. The first failure
 * stays in failed_ and ends the stream.
 */
#include "crypto/records.hpp"

#include <algorithm>
#include <cassert>

namespace kx::crypto {

namespace {
// The tag's size in the signed width of sizes and offsets, so sums with them stay signed.
constexpr auto kTag = static_cast<std::int64_t>(kTagSize);
}  // namespace

// Rounds up, and counts an empty file as one record so that it still carries a tag.
std::int64_t recordCount(std::int64_t size) { return size <= 0 ? 1 : (size + kRecord - 1) / kRecord; }

std::int64_t sealedSize(std::int64_t size) { return std::max<std::int64_t>(size, 0) + recordCount(size) * kTag; }

// The last record gets what the earlier ones leave: 2 * kRecord + 5 bytes make 3 records, and
// index 2 takes 5 + 16 = 21.
std::int64_t sealedRecordLen(std::int64_t size, std::int64_t index) {
  std::int64_t n = recordCount(size);
  if (index < 0 || index >= n) return 0;
  if (index < n - 1) return kSealedRecord;
  return std::max<std::int64_t>(size, 0) - (n - 1) * kRecord + kTag;
}

std::string recordAd(std::int64_t size) { return "kx1|" + std::to_string(size); }

void sealRange(Gcm& cipher, std::uint32_t fileIndex, std::int64_t size, std::int64_t offset, ByteView plain,
               Bytes& out) {
  std::string ad = recordAd(size);
  if (size == 0) {
    cipher.sealAppend(out, recordNonce(fileIndex, 0), {}, asBytes(ad));
    return;
  }
  // The record index comes from the offset, so a range must start on a record boundary. It may
  // stop inside a record only at the end of the file, because sealedRecordLen gives earlier
  // records the full length.
  assert(offset >= 0 && offset % kRecord == 0);
  assert(offset + static_cast<std::int64_t>(plain.size()) <= size);
  std::size_t records = (plain.size() + kRecord - 1) / kRecord;
  std::size_t at = out.size();
  // This may reallocate, so plain must not point into out.
  out.resize(at + plain.size() + records * kTagSize);
  std::uint64_t index = static_cast<std::uint64_t>(offset / kRecord);
  for (std::size_t pos = 0; pos < plain.size(); pos += kRecord, ++index) {
    auto piece = plain.subspan(pos, std::min<std::size_t>(kRecord, plain.size() - pos));
    cipher.seal(out.data() + at, recordNonce(fileIndex, index), piece, asBytes(ad));
    at += piece.size() + kTagSize;
  }
}

Decoder::Decoder(std::span<const std::uint8_t, kKeySize> key, std::uint32_t fileIndex, std::int64_t size,
                 std::int64_t firstRecord, RecordFn onRecord)
    : cipher_(key),
      fileIndex_(fileIndex),
      size_(size),
      count_(recordCount(size)),
      next_(std::max<std::int64_t>(firstRecord, 0)),
      ad_(recordAd(size)),
      onRecord_(std::move(onRecord)) {}

bool Decoder::openRecord(ByteView sealed) {
  // Needs at least a tag's worth of input, or the subtraction wraps.
  plain_.resize(sealed.size() - kTagSize);
  if (!cipher_.open(plain_.data(), recordNonce(fileIndex_, static_cast<std::uint64_t>(next_)), sealed, asBytes(ad_))) {
    failed_ = Error("decrypt failed (wrong key or tampered data)");
    return false;
  }
  if (onRecord_) {
    if (auto r = onRecord_(next_ * kRecord, plain_); !r) {
      failed_ = std::move(r.error());
      return false;
    }
  }
  ++next_;
  return true;
}

std::size_t Decoder::consume(ByteView data) {
  std::size_t used = 0;
  while (!failed_) {
    if (next_ >= count_) {
      if (used < data.size()) failed_ = Error("extra data");
      break;
    }
    auto need = static_cast<std::size_t>(recLen(next_));
    if (data.size() - used < need) break;
    if (!openRecord(data.subspan(used, need))) break;
    used += need;
  }
  return used;
}

// True means no failure so far, not that every record has arrived. If a record needs 100 bytes and
// 30 are buffered, a push of 150 gives 70 to complete it; the other 80 go straight to consume, and
// an incomplete tail is buffered.
bool Decoder::Push(ByteView bytes) {
  if (failed_) return false;
  if (!buffer_.empty()) {
    // Complete the buffered record first, taking only what it still lacks.
    std::size_t need = next_ < count_ ? static_cast<std::size_t>(recLen(next_)) : 0;
    std::size_t take = need > buffer_.size() ? std::min(need - buffer_.size(), bytes.size()) : 0;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (buffer_.size() < need) return true;
    std::size_t used = consume(buffer_);
    if (failed_) return false;
    // A whole record was opened, or nothing was expected and the buffer is extra data.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
  }
  std::size_t used = consume(bytes);
  if (failed_) return false;
  auto rest = bytes.subspan(used);
  buffer_.insert(buffer_.end(), rest.begin(), rest.end());
  return true;
}

}  // namespace kx::crypto
