// The shared conformance vectors, made by an independent implementation of the scheme
// (the dashboard's script libraries): identities, shared secrets, derived keys, sealed
// records and texts must come out byte for byte the same here, with either crypto
// back-end (this test also runs in the Windows build, under Wine).
#include <gtest/gtest.h>

#include "crypto/crypto.hpp"
#include "tests/unit/support/vectors.hpp"

namespace kx {
namespace {

using namespace testkit;

// Replays stored test vectors against the crypto module and compares the results as hex, base64 or
// hash text. Entries for shared secrets and derived keys name their two identities by position, so
// the identities are first rebuilt from their private keys in list order. Sealed records are
// checked both ways: sealed here and compared with the vector, then opened again through a
// Decoder. Entries in the bad lists carry a reason, which is printed if the input is accepted
// after all.
std::string sha256Hex(ByteView data) { return crypto::hexOf(crypto::sha256(data)); }

std::vector<std::unique_ptr<crypto::Identity>> identities() {
  std::vector<std::unique_ptr<crypto::Identity>> ids;
  for (const auto& id : list("identities")) ids.push_back(crypto::newIdentity(str(id, "priv")).identity);
  return ids;
}

TEST(Conformance, SaltIsShared) { EXPECT_EQ(str(vectors(), "salt"), crypto::kHkdfSalt); }

TEST(Conformance, PublicKeysFromPrivateKeys) {
  for (const auto& id : list("identities")) {
    // newIdentity replaces a key it cannot use with a fresh random one, so the private hex is
    // compared as well: a mismatch there explains a wrong public key.
    auto made = crypto::newIdentity(str(id, "priv"));
    EXPECT_EQ(made.privHex, str(id, "priv")) << "a valid key is kept as it is";
    EXPECT_EQ(made.identity->Pub, str(id, "pub"));
  }
}

TEST(Conformance, SharedSecrets) {
  auto ids = identities();
  const auto& idList = list("identities");
  for (const auto& s : list("shared")) {
    auto a = num(s, "a"), b = num(s, "b");
    auto secret = ids.at(a)->shared(str(idList.at(b), "pub"));
    ASSERT_TRUE(secret) << secret.error().message;
    EXPECT_EQ(crypto::hexOf(*secret), str(s, "secret")) << a << "," << b;
  }
}

TEST(Conformance, DerivedKeys) {
  auto ids = identities();
  const auto& idList = list("identities");
  for (const auto& k : list("keys")) {
    auto a = num(k, "a"), b = num(k, "b");
    auto key = ids.at(a)->hk(str(idList.at(b), "pub"), str(k, "label"));
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(crypto::hexOf(*key), str(k, "key")) << str(k, "label");
  }
}

TEST(Conformance, BadPublicKeys) {
  auto ids = identities();
  for (const auto& p : list("badPubs")) {
    // The key itself is at fault in these entries, so which identity asks makes no difference and
    // the first one serves for the whole list.
    auto r = ids[0]->shared(str(p, "pub"));
    ASSERT_FALSE(r) << str(p, "why");
    EXPECT_EQ(r.error().message, "bad public key") << str(p, "why");
  }
}

TEST(Conformance, SealedRecords) {
  for (const auto& r : list("records")) {
    auto key = keyFromHex(str(r, "keyHex"));
    auto fi = static_cast<std::uint32_t>(num(r, "fi"));
    auto size = num(r, "size"), off = num(r, "off");
    Bytes plain;
    if (r.find("plainHex")) {
      plain = fromHex(str(r, "plainHex"));
    } else {
      // The byte depends on its absolute position in the file, so a range that starts at off gets
      // the same bytes as that part of the whole file. Position 0 gives 3, and position 37 gives
      // 262 & 255 = 6.
      for (std::int64_t i = off; i < size; ++i) plain.push_back(static_cast<std::uint8_t>((i * 7 + 3) & 255));
    }
    crypto::Gcm g = crypto::gcmOf(key);
    Bytes sealed;
    crypto::sealRange(g, fi, size, off, plain, sealed);
    std::string what = "fi " + std::to_string(fi) + " size " + std::to_string(size);
    EXPECT_EQ(static_cast<std::int64_t>(sealed.size()), num(r, "sealedLen")) << what;
    EXPECT_EQ(sha256Hex(sealed), str(r, "sealedSha256")) << what;
    if (r.find("firstRecordHex")) {
      std::string first = str(r, "firstRecordHex");
      // Compares a prefix only, because the hex covers just the first record of the sealed range.
      // A sealed result that is too short gives a shorter substring and fails too.
      EXPECT_EQ(crypto::hexOf(sealed).substr(0, first.size()), first) << what;
    }
    // And the vectors' stream opens here to the same plain bytes.
    Bytes opened;
    // The Decoder counts in records, not bytes, so the offset is divided: 327680 / 65536 starts it
    // at record 5.
    crypto::Decoder d(key, fi, size, off / crypto::kRecord, [&](std::int64_t, ByteView b) -> Status {
      opened.insert(opened.end(), b.begin(), b.end());
      return {};
    });
    d.Push(sealed);
    EXPECT_TRUE(d.done()) << what;
    EXPECT_EQ(opened, plain) << what;
  }
}

TEST(Conformance, RecordsThatMustNotOpen) {
  for (const auto& r : list("badRecords")) {
    auto key = keyFromHex(str(r, "keyHex"));
    Bytes sealed = fromHex(str(r, "sealedHex"));
    auto size = num(r, "size");
    crypto::Gcm g = crypto::gcmOf(key);
    Bytes out(sealed.size());
    std::string ad = crypto::recordAd(size);
    auto nonce =
        crypto::recordNonce(static_cast<std::uint32_t>(num(r, "fi")), static_cast<std::uint64_t>(num(r, "idx")));
    EXPECT_FALSE(g.open(out.data(), nonce, sealed, asBytes(ad))) << str(r, "why");
  }
}

TEST(Conformance, Texts) {
  for (const auto& t : list("texts")) {
    auto opened = crypto::openText(keyFromHex(str(t, "keyHex")), str(t, "n"), str(t, "c"));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, str(t, "text"));
  }
  for (const auto& t : list("badTexts")) {
    auto opened = crypto::openText(keyFromHex(str(t, "keyHex")), str(t, "n"), str(t, "c"));
    ASSERT_FALSE(opened) << str(t, "why");
    // The message is compared only where the vector gives one; for the other entries a refusal is
    // enough.
    if (t.find("error")) {
      EXPECT_EQ(opened.error().message, str(t, "error")) << str(t, "why");
    }
  }
}

}  // namespace
}  // namespace kx
