// A fresh Ed25519 key pair for a test: its public key for the checker, and
// signatures made with its private key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tools-updater/backend/domain/signature/signature.h"

namespace quorl::plugins::tools_updater::backend::domain::signature::testing {

class KeyPair {
 public:
  // A new pair each time.
  KeyPair();
  ~KeyPair();
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;

  const signature::PublicKey& Public() const { return public_; }
  // The key as a build carries it: 64 hexadecimal digits.
  std::string PublicHex() const;
  // The raw 64 bytes of the signature of message.
  std::string Sign(std::string_view message) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  signature::PublicKey public_;
};

}  // namespace quorl::plugins::tools_updater::backend::domain::signature::testing
