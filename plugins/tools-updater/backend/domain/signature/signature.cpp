/*
 * Decodes a hexadecimal public key and checks detached Ed25519 signatures with OpenSSL. Verify
 * brings the signature to 64 raw bytes, then builds the key and digest context for that one call,
 * so nothing is shared between calls. A malformed signature, an OpenSSL failure and a mismatch all
 * come out as false, while ParsePublicKey returns an error that says why.
 */
#include "tools-updater/backend/domain/signature/signature.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>

#include "base/base64.h"
#include "base/format.h"
#include "base/hash.h"

namespace quorl::plugins::tools_updater::backend::domain::signature {

namespace {

constexpr size_t kSignatureBytes = 64;

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The raw signature: as it stands when it has the length of one, else
// decoded from Base64.
std::optional<std::string> RawSignature(std::string_view sig) {
  // Tested before trimming, because a raw signature may begin or end with a byte that looks like
  // white space. Padded Base64 of 64 bytes has 88 characters, so it is not taken for raw.
  if (sig.size() == kSignatureBytes) return std::string(sig);
  while (!sig.empty() && IsSpace(sig.front())) sig.remove_prefix(1);
  while (!sig.empty() && IsSpace(sig.back())) sig.remove_suffix(1);
  auto decoded = base::DecodeBase64(sig);
  if (!decoded || decoded->size() != kSignatureBytes) return std::nullopt;
  return decoded;
}

}  // namespace

base::Result<PublicKey> ParsePublicKey(std::string_view hex) {
  if (hex.size() != 64) return base::Fail(base::NewError("an Ed25519 public key is 64 hexadecimal digits"));
  auto bytes = base::HexDecode(hex);
  if (!bytes) return base::Fail(base::Errorf("read the public key: %w", bytes.error()));
  PublicKey key;
  for (size_t i = 0; i < key.Bytes.size(); ++i) key.Bytes[i] = static_cast<uint8_t>((*bytes)[i]);
  return key;
}

bool Verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  auto raw = RawSignature(signature);
  if (!raw) return false;
  std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.Bytes.data(), key.Bytes.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> md(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1, since errors may give a negative value, which would convert to true.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace quorl::plugins::tools_updater::backend::domain::signature
