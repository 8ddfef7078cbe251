#include "transfer/upload_shape.hpp"

#include "crypto/records.hpp"

namespace kx {

bool chunkFits(std::int64_t offset, std::optional<std::uint64_t> length, std::int64_t size) {
  using crypto::kRecord;
  using crypto::kSealedRecord;
  if (!length || offset < 0 || offset % kRecord != 0) return false;
  // Beyond any real file: also keeps the products below from overflowing.
  if (*length > (std::uint64_t{1} << 52) || offset > (std::int64_t{1} << 52)) return false;
  const auto len = static_cast<std::int64_t>(*length);
  const std::int64_t q = len / kSealedRecord;
  const std::int64_t r = len - kSealedRecord * q;
  if (r == 0) return offset + kRecord * q <= size;
  if (r < 16) return false;
  return offset + kRecord * q + (r - 16) == size;
}

}  // namespace kx
