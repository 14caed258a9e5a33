// The stand-in for an API key inside a model-list key: HMAC-SHA-256 of the
// key under a random secret of this installation, kept owner-only in the
// plugin's cache folder, so that the cache file never lets a guessed key be
// confirmed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "connections-llm/backend/usecase/ports/ports.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::listkey {

// The secret's file in the cache folder.
inline constexpr std::string_view kFileName = "list-key";

class Keyer final : public usecase::ports::KeyDigest {
 public:
  // folder empty: a secret for this run only. Otherwise the folder's secret,
  // made (0600, folder 0700) when missing or unreadable.
  static base::Result<std::unique_ptr<Keyer>> Open(const std::string& folder);
  // 64 lower-case hexadecimal digits.
  std::string Digest(std::string_view key) const override;

 private:
  explicit Keyer(std::string secret) : secret_(std::move(secret)) {}
  std::string secret_;
};

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::listkey
