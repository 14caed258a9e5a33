/*
 * Computes SHA-256 through OpenSSL's EVP interface and converts between bytes and hexadecimal
 * text. A hasher owns one digest context, started in its constructor, fed by Update and closed by
 * Finish. Sha256Raw and Sha256Hex run that same sequence on a local hasher, and HexDecode reports
 * bad input as a failed Result.
 */
#include "base/hash.h"

#include <openssl/evp.h>

#include "base/format.h"

namespace quorl::base {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

namespace {

// The digest fetched once for the process: given EVP_sha256() instead,
// every init looks the implementation up again among the providers, which
// costs more than hashing a short text. Never freed: it lives as long as
// the library.
const EVP_MD* Sha256Digest() {
  // A static local is initialised once, even when several threads make the first call together.
  static const EVP_MD* const fetched = [] {
    const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md != nullptr ? md : EVP_sha256();
  }();
  return fetched;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(state_->ctx, Sha256Digest(), nullptr);
}

// Defined here because unique_ptr needs State complete to delete it; State has no destructor, so
// the context is freed by hand.
Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::Update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

std::array<uint8_t, 32> Sha256::Finish() {
  std::array<uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &len);
  return digest;
}

std::string Sha256::FinishHex() {
  const auto digest = Finish();
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::array<uint8_t, 32> Sha256Raw(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Finish();
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.FinishHex();
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned cast, a byte from 0x80 up could be negative and index outside kDigits.
    // 0xab gives 10 and 11, so "ab".
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xF];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view hex) {
  // Empty text passes this check and decodes to an empty string.
  if (hex.size() % 2) return Fail(Errorf("%q is not hexadecimal: odd length", hex));
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.resize(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
    // Tested before the digits are joined, since -1 would corrupt the byte; "1f" gives (1 << 4) |
    // 15 = 31.
    if (hi < 0 || lo < 0) return Fail(Errorf("%q is not hexadecimal", hex));
    out[i] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

}  // namespace quorl::base
