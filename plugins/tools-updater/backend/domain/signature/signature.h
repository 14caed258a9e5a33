// The release feed's signature: a detached Ed25519 signature over the exact
// bytes of the manifest, checked against the publisher's public key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace quorl::plugins::tools_updater::backend::domain::signature {

// The raw 32 bytes of an Ed25519 public key.
struct PublicKey {
  std::array<uint8_t, 32> Bytes{};
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// A key written as 64 hexadecimal digits (either case).
base::Result<PublicKey> ParsePublicKey(std::string_view hex);

// Whether signature signs message under key. The signature is the raw 64
// bytes, or their standard Base64 text with white space around it; anything
// else does not verify.
bool Verify(const PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace quorl::plugins::tools_updater::backend::domain::signature
