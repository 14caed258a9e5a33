/*
 * Signs a small manifest with a fresh key pair and checks that Verify accepts the raw and Base64
 * forms but refuses a changed message, key or signature. The key parser is tested by a round trip
 * through the pair's hexadecimal form and by malformed texts.
 */
#include "tools-updater/backend/domain/signature/signature.h"

#include <string>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "tools-updater/backend/domain/signature/testing/keypair.h"

namespace {

namespace signature = quorl::plugins::tools_updater::backend::domain::signature;

TEST(Signature, VerifiesOnlyTheSignedBytesUnderTheSigningKey) {
  signature::testing::KeyPair pair;
  signature::testing::KeyPair other;
  const std::string manifest = R"({"version":"2026.11.9","build":2400})";
  const std::string sig = pair.Sign(manifest);
  std::string flipped = sig;
  // Changes one bit and keeps the length at 64, so the refusal comes from the cryptographic check
  // and not from the length test.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  struct Case {
    const char* name;
    // Refers into pair or other, which must outlive the table.
    const signature::PublicKey& key;
    std::string message;
    std::string sig;
    bool want;
  } cases[] = {
      {"raw", pair.Public(), manifest, sig, true},
      {"base64 with a line feed", pair.Public(), manifest, quorl::base::EncodeBase64(sig) + "\n", true},
      {"another key", other.Public(), manifest, sig, false},
      {"one more byte", pair.Public(), manifest + "\n", sig, false},
      {"a flipped bit", pair.Public(), manifest, flipped, false},
      {"cut short", pair.Public(), manifest, sig.substr(0, 63), false},
      {"empty", pair.Public(), manifest, "", false},
      {"base64 of too few bytes", pair.Public(), manifest, quorl::base::EncodeBase64(sig.substr(0, 32)), false},
  };
  for (const auto& c : cases) EXPECT_EQ(signature::Verify(c.key, c.message, c.sig), c.want) << c.name;
}

TEST(Signature, ParsePublicKeyTakesSixtyFourHexDigits) {
  signature::testing::KeyPair pair;
  auto key = signature::ParsePublicKey(pair.PublicHex());
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(*key, pair.Public());
  // Empty, one byte short, one byte long, and the right length with a g, which is no hexadecimal
  // digit.
  for (std::string bad : {std::string(), pair.PublicHex().substr(2), pair.PublicHex() + "00",
                          std::string(63, 'a') + "g"}) {
    EXPECT_FALSE(signature::ParsePublicKey(bad)) << bad;
  }
}

}  // namespace
