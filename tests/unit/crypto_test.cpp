// Identity, key derivation, sealed records, the incremental Decoder and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.hpp"

namespace kx::crypto {
namespace {

// Checks the crypto module from the bottom up: encodings, identities, key derivation, sealed
// records and texts. The record tests share one pattern: filePlain makes position-dependent bytes,
// keyOf a fixed key, sealWhole the sealed stream, and a Decoder opens that stream into a Sink
// whose bytes and offsets are then compared. Fixed keys and index-based nonces make these streams
// repeatable, while the identity and text tests draw fresh random values and so compare properties
// or two sides with each other. The Decoder tests cover the split of input, resuming, tampering,
// surplus bytes and errors from the callback.
Bytes filePlain(std::int64_t size) {
  Bytes b(static_cast<std::size_t>(size));
  for (std::int64_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + 3) & 255);
  return b;
}

// Bytes wrap modulo 256, and two different seeds give keys that differ in every byte. keyOf(1)
// begins 1, 14, 27.
Key keyOf(std::uint8_t seed) {
  Key k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 13);
  return k;
}

// Starts at offset 0, so plain has to hold the whole file of the given size; the size is also
// bound into the records.
Bytes sealWhole(const Key& key, std::uint32_t fi, std::int64_t size, const Bytes& plain) {
  Gcm g = gcmOf(key);
  Bytes out;
  sealRange(g, fi, size, 0, plain, out);
  return out;
}

// Collects what a Decoder delivers and checks that records arrive in order.
struct Sink {
  Bytes plain;
  // One entry per callback, so the count also shows a record that delivered no bytes, as with an
  // empty file.
  std::vector<std::int64_t> offsets;
  RecordFn fn() {
    // The callback holds a pointer to this Sink, so the Sink must outlive the Decoder and stay
    // where it is. The tests declare it first, which makes it the last of the two to be destroyed.
    return [this](std::int64_t off, ByteView b) -> Status {
      offsets.push_back(off);
      plain.insert(plain.end(), b.begin(), b.end());
      return {};
    };
  }
};

// ---------- Base64 and hex ----------

TEST(Encoding, Base64RoundTripsEveryTailLength) {
  // The last case needs its explicit length 3, or the string would end at the zero byte. Its bytes
  // ff fe 00 split into the six-bit values 63, 63, 56, 0, which are the characters //4A of the
  // standard alphabet.
  struct Case {
    std::string plain, text;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (auto& c : cases) {
    EXPECT_EQ(b64(asBytes(c.plain)), c.text);
    auto back = unb64(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(asText(*back), c.plain);
  }
}

TEST(Encoding, Base64RejectsAnythingButTheStandardForm) {
  // Zh== and Zm9= have the right shape but leave unused low bits set: h is 33 where g is 32, and 9
  // is 61 where 8 is 60. Accepting them would give one byte string several encodings. Zm-v and
  // Zm_v use the URL alphabet.
  for (std::string bad : {"Zg", "Zg=", "Zg=a", "Z===", "Zm9v\n", "Zm-v", "Zm_v", "Zh==", "Zm9=", "=Zm9", "Zg==Zg=="}) {
    auto r = unb64(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_TRUE(r.error().message.starts_with("illegal base64 data at input byte ")) << r.error().message;
    }
  }
}

TEST(Encoding, HexRoundTripAndRejects) {
  auto r = unhex("00FFa0");
  ASSERT_TRUE(r);
  EXPECT_EQ(hexOf(*r), "00ffa0");
  // An odd count of digits is refused, not padded, and the blank case has an even length, so only
  // its character is wrong.
  for (std::string bad : {"0", "0g", "zz", " 0"}) EXPECT_FALSE(unhex(bad)) << bad;
}

// ---------- Identity ----------

constexpr const char* kGeneratorPub =
    "BGsX0fLhLEJH+Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT+NC4v4af5uO5+tKfA+eFivOM1drMV7Oy7ZAaDe/UfU=";

TEST(Identity, KeepsUsablePrivateKeysLeftPadded) {
  // The padded results all stand for scalar 1, which lets one known public key check them. An
  // empty stored value marks input that must be replaced by a random key.
  struct Case {
    std::string in, stored;
  } cases[] = {
      {"01", std::string(62, '0') + "01"},
      {"1", ""},  // odd length is not hex: replaced
      {std::string(64, '0').replace(63, 1, "1"), std::string(63, '0') + "1"},
      {"00" + std::string(62, '0').replace(61, 1, "1"), std::string(63, '0') + "1"},
  };
  for (auto& c : cases) {
    auto made = newIdentity(c.in);
    ASSERT_TRUE(made.identity);
    if (c.stored.empty()) {
      // Padding the single digit would also lead to scalar 1, so that is the value to rule out;
      // the random replacement itself cannot be predicted.
      EXPECT_NE(made.privHex, std::string(63, '0') + "1") << c.in;
      continue;
    }
    EXPECT_EQ(made.privHex, c.stored) << c.in;
    EXPECT_EQ(made.identity->Pub, kGeneratorPub) << "scalar 1 gives the curve's generator";
  }
}

TEST(Identity, UppercaseHexIsStoredLowercase) {
  std::string hex = "8C01C76312B3687B8F6E8373CA920C98A0C46073681822A68FA0EC40C177E622";
  auto made = newIdentity(hex);
  std::string lower = hex;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  EXPECT_EQ(made.privHex, lower);
  EXPECT_EQ(newIdentity(lower).identity->Pub, made.identity->Pub);
}

TEST(Identity, UnusableValuesGiveAFreshKey) {
  // This is the order of the P-256 group. A private scalar must lie between 1 and the order minus
  // 1, so the order is the smallest value that is too large, and zero is too small.
  const std::string order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  // The string of 66 digits is valid hex but holds 33 bytes, one more than a private key has.
  for (const std::string& bad : {std::string(), std::string("zz"), std::string("0x01"), std::string(66, '1'),
                                 std::string(64, '0'), order, std::string(64, 'f')}) {
    auto made = newIdentity(bad);
    ASSERT_TRUE(made.identity);
    EXPECT_EQ(made.privHex.size(), 64u);
    EXPECT_NE(made.privHex, bad);
    EXPECT_TRUE(std::all_of(made.privHex.begin(), made.privHex.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    // An uncompressed point has 65 bytes: a prefix and two coordinates of 32. Base64 turns them
    // into 22 groups of four characters, 88 in all, with one padding sign because 65 leaves a
    // remainder of 2.
    EXPECT_EQ(made.identity->Pub.size(), 88u);
    EXPECT_EQ(made.identity->Pub.back(), '=');
    // The stored hex must give the same key back on the next start.
    EXPECT_EQ(newIdentity(made.privHex).identity->Pub, made.identity->Pub);
  }
  EXPECT_NE(newIdentity("").privHex, newIdentity("").privHex);
}

TEST(Identity, SharedSecretIsSymmetric) {
  auto a = newIdentity(""), b = newIdentity("");
  auto ab = a.identity->shared(b.identity->Pub);
  auto ba = b.identity->shared(a.identity->Pub);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, *ba);
  // Cached: the second call answers the same.
  EXPECT_EQ(*a.identity->shared(b.identity->Pub), *ab);
}

TEST(Identity, MalformedPublicKeysAreBadPublicKeys) {
  auto a = newIdentity("");
  auto raw = *unb64(newIdentity("").identity->Pub);
  // Changes a copy of a good key and encodes it again, so the base64 stays well formed and the
  // refusal has to come from the check of the bytes.
  auto variant = [&](auto change) {
    Bytes b = raw;
    change(b);
    return b64(b);
  };
  std::vector<std::string> bad = {
      "",
      "not base64 at all!",
      raw.size() == 65 ? b64(raw).substr(0, 87) : "",
      variant([](Bytes& b) {
        // The prefix 02 with the unchanged x coordinate still names a point on the curve, so it is
        // the compressed form that is refused here, not the point.
        b.resize(33);
        b[0] = 0x02;
      }),                                                               // compressed form
      variant([](Bytes& b) { b[0] = 0x05; }),                           // wrong prefix
      variant([](Bytes& b) { b[64] ^= 1; }),                            // not on the curve
      variant([](Bytes& b) { std::fill(b.begin() + 1, b.end(), 0); }),  // all-zero coordinates
      variant([](Bytes& b) { b.push_back(0); }),                        // 66 bytes
      variant([](Bytes& b) { b.pop_back(); }),                          // 64 bytes
  };
  for (auto& pub : bad) {
    auto r = a.identity->shared(pub);
    ASSERT_FALSE(r) << pub;
    EXPECT_EQ(r.error().message, "bad public key") << pub;
    // Deriving a key needs the shared secret first, so a bad public key must surface from hk with
    // the same message.
    auto k = a.identity->hk(pub, "kx1.1 text a>b");
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message, "bad public key");
  }
}

TEST(Identity, SharedFromManyThreadsAgrees) {
  auto a = newIdentity(""), b = newIdentity("");
  // The expected value comes from the other side, which leaves a's own cache without this peer
  // when the threads start, so they can meet on the first computation.
  auto want = *b.identity->shared(a.identity->Pub);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves; the results need no lock.
  std::vector<Key> got(8);
  threads.reserve(8);
  // The index is captured by value because the loop changes t while earlier threads may still be
  // running.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { got[t] = *a.identity->shared(b.identity->Pub); });
  for (auto& t : threads) t.join();
  for (auto& k : got) EXPECT_EQ(k, want);
}

// ---------- Key derivation ----------

TEST(Hkdf, MatchesTheRfc5869Vector) {
  // The published output is 42 bytes long; hkdf32 returns 32, so the expected value is its
  // beginning.
  Bytes ikm(22, 0x0b), salt, info;
  for (int i = 0; i <= 12; ++i) salt.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0xf0; i <= 0xf9; ++i) info.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(hexOf(hkdf32(ikm, salt, info)), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(Hkdf, KeysAreBoundToTheLabelAndAgreeAcrossSides) {
  auto a = newIdentity(""), b = newIdentity("");
  // Both sides pass the same label, with the direction spelled out in it. The key follows the
  // label and not the caller, so swapping A and B in the label gives a different key.
  auto ab = a.identity->hk(b.identity->Pub, "kx1.1 file t1 A>B");
  auto ba = b.identity->hk(a.identity->Pub, "kx1.1 file t1 A>B");
  auto other = a.identity->hk(b.identity->Pub, "kx1.1 file t1 B>A");
  ASSERT_TRUE(ab && ba && other);
  EXPECT_EQ(*ab, *ba);
  EXPECT_NE(*ab, *other);
  // Pins the construction: the shared secret is the input key material, the fixed salt is the salt
  // and the label is the info.
  EXPECT_EQ(*ab, hkdf32(*a.identity->shared(b.identity->Pub), asBytes(kHkdfSalt), asBytes("kx1.1 file t1 A>B")));
  EXPECT_EQ(kHkdfSalt.size(), 16u);
}

// ---------- Records ----------

const std::int64_t kSizes[] = {0, 1, 65535, 65536, 65537, 2 * 65536 + 84, std::int64_t{3} * 65536};

TEST(Records, LengthsFollowTheRecordCount) {
  // Each record adds a 16-byte tag to at most 65536 plain bytes, and an empty file still has one
  // record. For 65537 bytes there are two records, 65552 and 1 + 16 = 17 bytes long, 65569
  // together. An exact multiple of 65536 gets no empty record at the end.
  struct Case {
    std::int64_t size, records, sealed, lastLen;
  } cases[] = {
      {0, 1, 16, 16},
      {1, 1, 17, 17},
      {65535, 1, 65551, 65551},
      {65536, 1, 65552, 65552},
      {65537, 2, 65569, 17},
      {2 * 65536 + 84, 3, 2 * 65552 + 100, 100},
      {std::int64_t{3} * 65536, 3, std::int64_t{3} * 65552, 65552},
  };
  for (auto& c : cases) {
    EXPECT_EQ(recordCount(c.size), c.records) << c.size;
    EXPECT_EQ(sealedSize(c.size), c.sealed) << c.size;
    EXPECT_EQ(sealedRecordLen(c.size, c.records - 1), c.lastLen) << c.size;
    // The index just past the last record gives length 0, not an error.
    EXPECT_EQ(sealedRecordLen(c.size, c.records), 0) << c.size;
    if (c.records > 1) {
      EXPECT_EQ(sealedRecordLen(c.size, 0), 65552) << c.size;
    }
    EXPECT_EQ(static_cast<std::int64_t>(sealWhole(keyOf(1), 0, c.size, filePlain(c.size)).size()), c.sealed);
  }
  // The associated data names the size of the whole file, so records of files with different sizes
  // do not verify for each other.
  EXPECT_EQ(recordAd(0), "kx1|0");
  EXPECT_EQ(recordAd(1000), "kx1|1000");
}

TEST(Records, SealThenOpenGivesThePlainBytesBack) {
  for (auto size : kSizes) {
    Bytes plain = filePlain(size);
    Bytes sealed = sealWhole(keyOf(2), 3, size, plain);
    Sink sink;
    Decoder d = newDecoder(keyOf(2), 3, size, 0, sink.fn());
    EXPECT_TRUE(d.Push(sealed));
    EXPECT_FALSE(d.Failed()) << size;
    EXPECT_TRUE(d.done()) << size;
    EXPECT_EQ(sink.plain, plain) << size;
    // Fatal, so that the loop over the offsets runs only when the number of callbacks is right.
    ASSERT_EQ(static_cast<std::int64_t>(sink.offsets.size()), recordCount(size));
    for (std::size_t i = 0; i < sink.offsets.size(); ++i)
      EXPECT_EQ(sink.offsets[i], static_cast<std::int64_t>(i) * 65536);
  }
}

TEST(Records, EmptyFileIsOneTagAndOneEmptyCallback) {
  Bytes sealed = sealWhole(keyOf(3), 0, 0, Bytes(5, 1));  // plain bytes are ignored for size 0
  ASSERT_EQ(sealed.size(), 16u);
  Sink sink;
  Decoder d(keyOf(3), 0, 0, 0, sink.fn());
  d.Push(sealed);
  EXPECT_FALSE(d.Failed());
  EXPECT_EQ(sink.offsets, std::vector<std::int64_t>{0});
  EXPECT_TRUE(sink.plain.empty());
}

TEST(Records, SealingIsDeterministicAndRangeAligned) {
  const std::int64_t size = 5 * 65536 + 10;
  Bytes plain = filePlain(size);
  Bytes whole = sealWhole(keyOf(4), 1, size, plain);
  EXPECT_EQ(whole, sealWhole(keyOf(4), 1, size, plain));
  Gcm g = gcmOf(keyOf(4));
  Bytes part;
  // The range starts on a record boundary and gets only the plain bytes from there on, but still
  // the size of the whole file. With another size the associated data would differ, and so would
  // the sealed bytes.
  sealRange(g, 1, size, std::int64_t{2} * 65536, ByteView(plain).subspan(std::size_t{2} * 65536), part);
  // Two sealed records precede this range, so it begins at 2 * 65552 = 131104 in the whole stream,
  // not at the plain offset 131072.
  EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + std::ptrdiff_t{2} * 65552));
  EXPECT_EQ(part.size(), whole.size() - std::size_t{2} * 65552);
}

TEST(Records, ResumedDecoderOpensFromItsFirstRecord) {
  const std::int64_t size = 7 * 65536 + 1;
  Bytes plain = filePlain(size);
  Gcm g = gcmOf(keyOf(5));
  Bytes tail;
  // Offset 327680 is 5 * 65536, so the tail holds records 5, 6 and 7, the last with a single plain
  // byte.
  sealRange(g, 0, size, 327680, ByteView(plain).subspan(327680), tail);
  Sink sink;
  Decoder d(keyOf(5), 0, size, 5, sink.fn());
  d.Push(tail);
  EXPECT_FALSE(d.Failed());
  EXPECT_TRUE(d.done());
  // Offsets handed to the callback count from the start of the file, also when decoding starts
  // later.
  EXPECT_EQ(sink.offsets.front(), 327680);
  EXPECT_TRUE(std::equal(sink.plain.begin(), sink.plain.end(), plain.begin() + 327680));
  EXPECT_EQ(sink.plain.size(), plain.size() - 327680);
}

TEST(Records, ArbitraryPieceSizesGiveTheSameOutput) {
  const std::int64_t size = 3 * 65536 + 84;
  Bytes plain = filePlain(size);
  Bytes sealed = sealWhole(keyOf(6), 0, size, plain);
  // The sizes lie around the sealed record length: 65551 ends one byte short of it, 65552 fits
  // exactly and 65553 carries one byte into the next record. The stream has 3 * 65552 + 100 =
  // 196756 bytes, so 200000 pushes it in one piece.
  for (std::size_t piece : {1u, 7u, 16u, 65551u, 65552u, 65553u, 100000u, 200000u}) {
    Sink sink;
    Decoder d(keyOf(6), 0, size, 0, sink.fn());
    for (std::size_t at = 0; at < sealed.size(); at += piece)
      d.Push(ByteView(sealed).subspan(at, std::min(piece, sealed.size() - at)));
    EXPECT_FALSE(d.Failed()) << piece;
    EXPECT_TRUE(d.done()) << piece;
    EXPECT_EQ(sink.plain, plain) << piece;
    EXPECT_EQ(d.buffered(), 0u);
  }
}

TEST(Records, EveryFlippedBitStopsTheDecoder) {
  const std::int64_t size = 100;
  Bytes sealed = sealWhole(keyOf(7), 0, size, filePlain(size));
  // The single record has 100 + 16 bytes, so the loop covers 928 bits, those of the tag included.
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes bad = sealed;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    Sink sink;
    Decoder d(keyOf(7), 0, size, 0, sink.fn());
    EXPECT_FALSE(d.Push(bad));
    ASSERT_TRUE(d.Failed()) << bit;
    EXPECT_EQ(d.Failed()->message, "decrypt failed (wrong key or tampered data)");
    // No plain bytes may reach the callback before the tag has been verified.
    EXPECT_TRUE(sink.offsets.empty());
  }
}

TEST(Records, AFlippedByteInALaterRecordKeepsTheEarlierOnes) {
  const std::int64_t size = std::int64_t{3} * 65536;
  Bytes sealed = sealWhole(keyOf(8), 0, size, filePlain(size));
  // These are the first byte of record 1, one in its middle and the last byte of its tag. Record 0
  // is delivered in each case, and the intact record 2 is not, because decoding stops at the
  // failure.
  for (std::size_t at : {std::size_t{65552}, std::size_t{65552 + 30000}, std::size_t{2 * 65552 - 1}}) {
    Bytes bad = sealed;
    bad[at] ^= 0x80;
    Sink sink;
    Decoder d(keyOf(8), 0, size, 0, sink.fn());
    d.Push(bad);
    ASSERT_TRUE(d.Failed());
    EXPECT_EQ(sink.offsets, std::vector<std::int64_t>{0}) << at;
    // Once failed, later bytes are ignored and the error stays.
    d.Push(sealed);
    EXPECT_EQ(d.Failed()->message, "decrypt failed (wrong key or tampered data)");
    EXPECT_EQ(sink.offsets.size(), 1u);
  }
}

TEST(Records, WrongBindingsDoNotOpen) {
  const std::int64_t size = 1000;
  Bytes plain = filePlain(size);
  Bytes sealed = sealWhole(keyOf(9), 0, size, plain);
  struct Case {
    const char* why;
    Key key;
    std::uint32_t fi;
    std::int64_t size, first;
  } cases[] = {
      {"file index 1", keyOf(9), 1, size, 0},
      {"size 1001", keyOf(9), 0, 1001, 0},
      {"other key (ids swapped)", keyOf(10), 0, size, 0},
  };
  for (auto& c : cases) {
    Decoder d(c.key, c.fi, c.size, c.first, nullptr);
    d.Push(sealed);
    // A file of 1001 bytes needs 1017 sealed bytes and the stream has 1016. Without one more byte
    // the Decoder would go on waiting and report no failure.
    if (c.size == 1001) d.Push(Bytes(1, 0));  // the last record is one byte longer
    ASSERT_TRUE(d.Failed()) << c.why;
    EXPECT_EQ(d.Failed()->message, "decrypt failed (wrong key or tampered data)") << c.why;
  }
  // A record index that does not match: record 1 of a file presented as record 0.
  const std::int64_t big = std::int64_t{2} * 65536;
  Bytes two = sealWhole(keyOf(9), 0, big, filePlain(big));
  Decoder d(keyOf(9), 0, big, 0, nullptr);
  // Both records are 65552 bytes long, so the length cannot reveal the swap; the nonce for index 0
  // does not match the one that sealed record 1.
  d.Push(ByteView(two).subspan(65552));
  d.Push(ByteView(two).subspan(0, 65552));
  ASSERT_TRUE(d.Failed());
}

TEST(Records, TruncatedStreamWaitsAndExtraBytesFail) {
  const std::int64_t size = 65537;
  Bytes sealed = sealWhole(keyOf(11), 0, size, filePlain(size));
  {
    Sink sink;
    Decoder d(keyOf(11), 0, size, 0, sink.fn());
    d.Push(ByteView(sealed).first(sealed.size() - 1));
    EXPECT_FALSE(d.Failed());
    EXPECT_FALSE(d.done());
    // The sealed stream is 65552 + 17 bytes. With the last byte held back, record 0 is delivered
    // and 16 of the 17 bytes of record 1 wait in the buffer.
    EXPECT_EQ(d.buffered(), 16u);
    EXPECT_EQ(sink.offsets.size(), 1u);
  }
  // The surplus byte arrives alone after the end, together with the last four or five bytes of the
  // stream, or in one large push after a start of three bytes.
  for (std::size_t split : {sealed.size(), sealed.size() - 5, std::size_t{3}}) {
    Bytes longer = sealed;
    longer.push_back(0);
    Sink sink;
    Decoder d(keyOf(11), 0, size, 0, sink.fn());
    d.Push(ByteView(longer).first(split));
    d.Push(ByteView(longer).subspan(split));
    ASSERT_TRUE(d.Failed()) << split;
    EXPECT_EQ(d.Failed()->message, "extra data");
    EXPECT_EQ(sink.plain.size(), static_cast<std::size_t>(size)) << "every record was delivered first";
  }
}

TEST(Records, CallbackErrorPassesThroughUnchanged) {
  const std::int64_t size = std::int64_t{2} * 65536;
  Bytes sealed = sealWhole(keyOf(12), 0, size, filePlain(size));
  Error disk("write /x/y.kxpart: No space left on device", std::make_error_code(std::errc::no_space_on_device));
  int calls = 0;
  Decoder d(keyOf(12), 0, size, 0, [&](std::int64_t off, ByteView) -> Status {
    ++calls;
    if (off == 65536) return std::unexpected(disk);
    return {};
  });
  d.Push(sealed);
  ASSERT_TRUE(d.Failed());
  EXPECT_EQ(*d.Failed(), disk);
  EXPECT_TRUE(d.Failed()->isSystem());
  EXPECT_EQ(calls, 2);
  // The record whose callback failed does not count as done, so the next index stays at 1 although
  // the callback was entered twice.
  EXPECT_EQ(d.nextRecord(), 1);
}

TEST(Records, OneCipherSealsAndOpensAlternately) {
  Gcm g = gcmOf(keyOf(13));
  Bytes plain = filePlain(300), sealed, opened(300);
  for (int round = 0; round < 3; ++round) {
    // sealAppend adds to what is there, so the previous round has to be removed or open would see
    // two sealed messages.
    sealed.clear();
    g.sealAppend(sealed, recordNonce(0, round), plain, asBytes("ad"));
    ASSERT_TRUE(g.open(opened.data(), recordNonce(0, round), sealed, asBytes("ad")));
    EXPECT_EQ(opened, plain);
    // The refused open comes before the next round on purpose of order: the same cipher object
    // must still seal and open correctly after a failure.
    EXPECT_FALSE(g.open(opened.data(), recordNonce(0, round + 1), sealed, asBytes("ad")));
  }
}

TEST(Records, NonceIsFileIndexThenRecordIndexBigEndian) {
  // Four bytes of file index and eight of record index fill the 12 bytes of a GCM nonce, so no two
  // records under one key share a nonce unless both indexes are equal.
  EXPECT_EQ(hexOf(recordNonce(0x01020304, 0x05060708090a0b0cULL)), "0102030405060708090a0b0c");
}

// ---------- Texts ----------

TEST(Texts, RoundTripWithFreshNonces) {
  for (const std::string& text :
       {std::string(), std::string("hello"), std::string("Grüße 🌍\n\t\""), std::string(100000, 'x')}) {
    auto a = sealText(keyOf(14), text);
    auto b = sealText(keyOf(14), text);
    // Texts have no index to build a nonce from, so sealing the same text twice under one key must
    // draw two different nonces.
    EXPECT_NE(a.n, b.n);
    EXPECT_EQ(unb64(a.n)->size(), 12u);
    auto opened = openText(keyOf(14), a.n, a.c);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, text);
  }
}

TEST(Texts, BadEnvelopesFailWithTheirOwnError) {
  auto good = sealText(keyOf(15), "secret");
  std::string flipped = good.c;
  // Picks a character that is sure to differ and is still base64, so decoding succeeds and the
  // failure comes from authentication.
  flipped[2] = flipped[2] == 'A' ? 'B' : 'A';
  // A nonce that does not decode is reported as a bad nonce, just like one of 11 or 13 bytes,
  // while a decoding error in the text itself passes through. Five bytes are too few to hold a
  // 16-byte tag, and that counts as failed authentication.
  struct Case {
    std::string n, c;
    Key key;
    std::string error;
  } cases[] = {
      {b64(Bytes(11, 1)), good.c, keyOf(15), "bad nonce"},
      {b64(Bytes(13, 1)), good.c, keyOf(15), "bad nonce"},
      {"!!!!", good.c, keyOf(15), "bad nonce"},
      {good.n, "abc", keyOf(15), "illegal base64 data at input byte 0"},
      {good.n, good.c, keyOf(16), "message authentication failed"},
      {good.n, flipped, keyOf(15), "message authentication failed"},
      {good.n, b64(Bytes(5, 0)), keyOf(15), "message authentication failed"},
  };
  for (auto& c : cases) {
    auto r = openText(c.key, c.n, c.c);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
}

}  // namespace
}  // namespace kx::crypto
