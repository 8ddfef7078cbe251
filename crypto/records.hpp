// The sealed record format of all file data, and its incremental opener.
//
// A file of `size` plain bytes is max(1, ceil(size / 65536)) records; record i holds
// the plain bytes [i*65536, min(size, (i+1)*65536)) sealed with AES-256-GCM under the
// file key, nonce (file index, i) and additional data "kx1|" + size. Records are
// independent, which is what lets any record-aligned range be sealed, resent or
// resumed on its own, over any path, and always come out as the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "crypto/bytes.hpp"
#include "crypto/error.hpp"
#include "crypto/gcm.hpp"

namespace kx::crypto {

inline constexpr std::int64_t kRecord = 65536;                     // plain bytes per record
inline constexpr std::int64_t kSealedRecord = kRecord + kTagSize;  // 65552

// Number of records of a file: at least one, even when it is empty.
std::int64_t recordCount(std::int64_t size);
// Length of the sealed stream of a file: size + 16 per record.
std::int64_t sealedSize(std::int64_t size);
// Sealed length of record `index` of a file (0 past the last record).
std::int64_t sealedRecordLen(std::int64_t size, std::int64_t index);
// The additional data every record of a file carries: "kx1|" + decimal size.
std::string recordAd(std::int64_t size);

// Appends the sealed records of `plain` to `out`. `offset` is the plain offset of the
// first byte and must be a multiple of 65536; `plain` holds whole records from there,
// except that the file's last record may be short. For size 0 it appends the single
// 16-byte empty record whatever `plain` holds.
void sealRange(Gcm& cipher, std::uint32_t fileIndex, std::int64_t size, std::int64_t offset, ByteView plain,
               Bytes& out);

// Receives (plain offset of the record, its plain bytes). The bytes are only valid
// during the call. An error stops the decoder and becomes its Failed() unchanged.
using RecordFn = std::function<Status(std::int64_t offset, ByteView plain)>;

// Opens a sealed stream that arrives in pieces of any size, starting at a record
// boundary (record `first`, for a resumed transfer). Whole records are opened straight
// from the pushed bytes; only an incomplete tail is buffered until the next Push.
// One Decoder serves one request and is used by one thread at a time.
class Decoder {
 public:
  Decoder(std::span<const std::uint8_t, kKeySize> key, std::uint32_t fileIndex, std::int64_t size,
          std::int64_t firstRecord, RecordFn onRecord);

  // Feeds more sealed bytes. Ignored once failed. Returns !Failed().
  bool Push(ByteView bytes);
  // The first error: "decrypt failed (wrong key or tampered data)", "extra data", or the
  // record callback's own error. Once set it never changes.
  const std::optional<Error>& Failed() const { return failed_; }
  // Sealed length of record `index` of this file (0 past the last record).
  std::int64_t recLen(std::int64_t index) const { return sealedRecordLen(size_, index); }
  // The record expected next.
  std::int64_t nextRecord() const { return next_; }
  // True when every record of the file has been opened and delivered.
  bool done() const { return !failed_ && next_ >= count_; }
  // Sealed bytes held back as an incomplete record.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  // Opens one whole record; false (with failed_ set) when it must stop.
  bool openRecord(ByteView sealed);
  // Consumes as many whole records from the front of `data` as possible and returns
  // how many bytes it used; sets failed_ on extra data or an error.
  std::size_t consume(ByteView data);

  Gcm cipher_;
  std::uint32_t fileIndex_;
  std::int64_t size_;
  std::int64_t count_;
  std::int64_t next_;
  std::string ad_;
  RecordFn onRecord_;
  Bytes buffer_;
  Bytes plain_;
  std::optional<Error> failed_;
};

inline Decoder newDecoder(std::span<const std::uint8_t, kKeySize> key, std::uint32_t fileIndex, std::int64_t size,
                          std::int64_t firstRecord, RecordFn onRecord) {
  return Decoder(key, fileIndex, size, firstRecord, std::move(onRecord));
}

}  // namespace kx::crypto
