// Fuzzes Decoder::Push: sealed streams cut into pieces of arbitrary sizes, with and
// without damage, and raw bytes that were never sealed.
//
// Input layout: byte 0 picks the mode and damage; bytes 1-3 the file size (up to
// ~196 KiB so that several records are involved); byte 4 the first record; the rest
// drives the piece sizes (and in raw mode is the stream itself).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/records.hpp"

using namespace kx;
using namespace kx::crypto;

namespace {

constexpr Key kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Pushes `stream` in pieces whose sizes come from `shape`.
void pushInPieces(Decoder& d, ByteView stream, ByteView shape) {
  std::size_t at = 0, k = 0;
  while (at < stream.size()) {
    std::size_t piece = shape.empty() ? stream.size() : 1 + (shape[k++ % shape.size()] * 613u) % 70000u;
    piece = std::min(piece, stream.size() - at);
    d.Push(stream.subspan(at, piece));
    at += piece;
  }
}

// Fills `out` with `pattern` over and over, doubling what is filled with each copy: a
// loop per byte would spend most of each input in coverage callbacks, not the decoder.
void fillRepeating(Bytes& out, ByteView pattern) {
  if (pattern.empty() || out.empty()) return;
  std::size_t filled = std::min(pattern.size(), out.size());
  std::memcpy(out.data(), pattern.data(), filled);
  while (filled < out.size()) {
    const std::size_t n = std::min(filled - filled % pattern.size(), out.size() - filled);
    std::memcpy(out.data() + filled, out.data(), n);
    filled += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t len) {
  if (len < 5) return 0;
  const std::uint8_t mode = data[0];
  const std::int64_t size = ((data[1] << 16) | (data[2] << 8) | data[3]) % (3 * kRecord + 100);
  const std::int64_t first = data[4] % (recordCount(size) + 1);
  ByteView rest(data + 5, len - 5);

  Bytes delivered;
  int calls = 0;
  std::int64_t expectOffset = first * kRecord;
  auto onRecord = [&](std::int64_t off, ByteView plain) -> Status {
    if (off != expectOffset) broken("records out of order");
    expectOffset += kRecord;
    ++calls;
    delivered.insert(delivered.end(), plain.begin(), plain.end());
    return {};
  };
  Decoder d(kKey, 7, size, first, onRecord);

  if (mode & 1) {
    // Raw: the input itself as a sealed stream. It must never open (the key is fixed
    // and secret to the fuzzer), so nothing may reach the callback.
    pushInPieces(d, rest, ByteView(data, 5));
    if (calls > 0) broken("unsealed bytes opened");
    return 0;
  }

  // Sealed: the plain file from the input bytes, sealed from record `first`.
  Bytes plain(static_cast<std::size_t>(size - std::min(size, first * kRecord)), 0);
  fillRepeating(plain, rest);
  Gcm g(kKey);
  Bytes sealed;
  if (first < recordCount(size)) sealRange(g, 7, size, first * kRecord, plain, sealed);

  const int damage = (mode >> 1) & 3;  // 0 none, 1 flip a byte, 2 drop the tail, 3 add a byte
  std::size_t where = rest.empty() ? 0 : (rest[0] * 257u + (rest.size() > 1 ? rest[1] : 0));
  if (damage == 1 && !sealed.empty()) sealed[where % sealed.size()] ^= 1 + (mode >> 3);
  if (damage == 2 && !sealed.empty()) sealed.resize(where % sealed.size());
  if (damage == 3) sealed.push_back(mode);

  pushInPieces(d, sealed, rest.subspan(std::min<std::size_t>(2, rest.size())));

  if (damage == 0) {
    if (d.Failed()) broken("a good stream failed");
    if (first < recordCount(size) && !d.done()) broken("a good stream did not finish");
    if (delivered != plain) broken("plain bytes differ");
  } else if (damage == 1 && !sealed.empty()) {
    if (!d.Failed() || d.Failed()->message != "decrypt failed (wrong key or tampered data)") broken("damage unnoticed");
  } else if (damage == 2 && !sealed.empty()) {
    if (d.Failed() || d.done()) broken("truncated stream looked complete");
  } else if (damage == 3) {
    if (!d.Failed() || d.Failed()->message != "extra data") broken("extra byte unnoticed");
  }
  return 0;
}
