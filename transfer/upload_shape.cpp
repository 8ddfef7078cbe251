/*
 * Reads the plain offset out of an upload request, then decides by integer arithmetic alone
 * whether a body of a given length can sit there.
 */
#include "transfer/upload_shape.hpp"

#include <cmath>

#include "crypto/records.hpp"
#include "host/http/exchange.hpp"
#include "host/json/coerce.hpp"
#include "host/offer.hpp"

namespace kx {

std::int64_t chunkOffsetOf(const http::Request& req) {
  const std::string* text = req.queryFirst("off");
  if (!text) return 0;
  const double d = json::jsFloat(json::Value(*text));
  // Tested before the cast, since converting NaN, infinity or an out-of-range double to an integer
  // is undefined.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return -1;
  return static_cast<std::int64_t>(std::trunc(d));
}

bool chunkFits(std::int64_t offset, std::optional<std::uint64_t> length, std::int64_t size) {
  using crypto::kRecord;
  using crypto::kSealedRecord;
  if (!length || offset < 0 || offset % kRecord != 0) return false;
  // Beyond any real file: also keeps the sums and products below from overflowing.
  if (size < 0 || size > kMaxFileSize || offset > kMaxFileSize) return false;
  if (*length > 2 * static_cast<std::uint64_t>(kMaxFileSize)) return false;
  const auto len = static_cast<std::int64_t>(*length);
  const std::int64_t q = len / kSealedRecord;
  const std::int64_t r = len - kSealedRecord * q;
  if (r == 0) return offset + kRecord * q <= size;
  if (r < 16) return false;
  // At offset 0, a length of 65668 gives q = 1 and r = 116, so only a size of 65536 + 100 fits.
  return offset + kRecord * q + (r - 16) == size;
}

}  // namespace kx
