// The module's own P-256 code (the Windows build's key agreement) against OpenSSL's, which
// the Linux build uses: public points, shared secrets and the checks on scalars and points.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crypto/crypto.hpp"
#include "crypto/p256.hpp"

namespace kx::crypto {
namespace {

using Scalar32 = std::array<std::uint8_t, 32>;

Scalar32 scalarOf(const std::string& hex) {
  auto raw = unhex(hex);
  Scalar32 s{};
  std::copy(raw->begin(), raw->end(), s.end() - raw->size());
  return s;
}

Bytes pointOf(const Identity& id) { return *unb64(id.Pub); }

const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const std::string kOrderMinus1 = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";

TEST(P256, PublicPointsMatchOpenSsl) {
  for (int i = 0; i < 40; ++i) {
    auto made = newIdentity("");
    auto point = p256::publicOf(scalarOf(made.privHex));
    ASSERT_TRUE(point);
    EXPECT_EQ(b64(*point), made.identity->Pub) << made.privHex;
  }
}

TEST(P256, EdgeScalarsMatchOpenSsl) {
  // 1 gives the base point itself; n-1 gives its negation (the last step of the ladder
  // then adds two points whose sum is close to infinity).
  for (const std::string& hex : {std::string(63, '0') + "1", std::string(63, '0') + "2", kOrderMinus1}) {
    auto made = newIdentity(hex);
    ASSERT_EQ(made.privHex, hex);
    auto point = p256::publicOf(scalarOf(hex));
    ASSERT_TRUE(point) << hex;
    EXPECT_EQ(b64(*point), made.identity->Pub) << hex;
  }
}

TEST(P256, ScalarsOutsideTheGroupAreRefused) {
  for (const std::string& hex : {std::string(64, '0'), kOrder, std::string(64, 'f')}) {
    EXPECT_FALSE(p256::validScalar(scalarOf(hex))) << hex;
    EXPECT_FALSE(p256::publicOf(scalarOf(hex))) << hex;
  }
}

TEST(P256, SharedSecretsMatchOpenSsl) {
  for (int i = 0; i < 20; ++i) {
    auto a = newIdentity(""), b = newIdentity("");
    auto theirs = a.identity->shared(b.identity->Pub);
    ASSERT_TRUE(theirs);
    auto ours = p256::ecdhX(scalarOf(a.privHex), pointOf(*b.identity));
    ASSERT_TRUE(ours);
    EXPECT_EQ(hexOf(*ours), hexOf(*theirs));
    // Both directions agree, as they must for two devices.
    EXPECT_EQ(hexOf(*ours), hexOf(*p256::ecdhX(scalarOf(b.privHex), pointOf(*a.identity))));
  }
}

TEST(P256, PointsOffTheCurveAreRefused) {
  auto made = newIdentity("");
  Bytes good = pointOf(*made.identity);
  ASSERT_TRUE(p256::onCurve(good));

  Bytes flipped = good;
  flipped[64] ^= 1;
  Bytes prefix = good;
  prefix[0] = 0x02;
  Bytes shortPoint(good.begin(), good.end() - 1);
  // X = p (one past the field) with any Y: a coordinate that is not reduced.
  Bytes unreduced(65, 0);
  unreduced[0] = 0x04;
  auto p = unhex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  std::copy(p->begin(), p->end(), unreduced.begin() + 1);
  Bytes zero(65, 0);
  zero[0] = 0x04;

  for (const Bytes* bad : {&flipped, &prefix, &shortPoint, &unreduced, &zero}) {
    EXPECT_FALSE(p256::onCurve(*bad));
    EXPECT_FALSE(p256::ecdhX(scalarOf(made.privHex), *bad));
    // And OpenSSL agrees that each is no key.
    auto theirs = newIdentity("").identity->shared(b64(*bad));
    EXPECT_FALSE(theirs);
  }
}

}  // namespace
}  // namespace kx::crypto
