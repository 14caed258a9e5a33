/*
 * Generates an Ed25519 key pair with OpenSSL and signs messages with it, so that tests need no
 * stored private key. The constructor makes the private key and copies out its public half, which
 * PublicHex then writes as text; any OpenSSL failure aborts the test program.
 */
#include "tools-updater/backend/domain/signature/testing/keypair.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace quorl::plugins::tools_updater::backend::domain::signature::testing {

struct KeyPair::Key {
  EVP_PKEY* pkey = nullptr;
  // EVP_PKEY_free accepts null, so a Key without a generated key is destroyed without harm.
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "test key pair: %s\n", what);
  std::abort();
}

}  // namespace

KeyPair::KeyPair() : key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_->pkey) != 1) Die("cannot make a key");
  EVP_PKEY_CTX_free(ctx);
  size_t n = public_.Bytes.size();
  if (EVP_PKEY_get_raw_public_key(key_->pkey, public_.Bytes.data(), &n) != 1 || n != public_.Bytes.size()) {
    Die("cannot read the public key");
  }
}

// Defined here because unique_ptr needs the complete Key to delete it.
KeyPair::~KeyPair() = default;

std::string KeyPair::PublicHex() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : public_.Bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string KeyPair::Sign(std::string_view message) const {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  // Holds the room in sig on the way in and the length written on the way out.
  size_t n = sig.size();
  if (!md || EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    Die("cannot sign");
  }
  EVP_MD_CTX_free(md);
  sig.resize(n);
  return sig;
}

}  // namespace quorl::plugins::tools_updater::backend::domain::signature::testing
