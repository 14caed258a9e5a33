/*
 * Builds each vault's text from an epoch fixed at construction and a count kept under one mutex,
 * so raising the count changes the text.
 */
#include "core/kernel/usecase/indexgeneration/generations.h"

#include <algorithm>

namespace quorl::core::kernel::usecase::indexgeneration {
namespace {

std::string Base36(int64_t n) {
  const bool negative = n < 0;
  // Through unsigned, so that the lowest value has a magnitude too.
  uint64_t u = negative ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  std::string out;
  // Digits come out lowest first, so 36 gives "01" until the reversal makes it "10". The body runs
  // once even for 0, which gives "0".
  do {
    out.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[u % 36]);
    u /= 36;
  } while (u != 0);
  if (negative) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

Generations::Generations(base::Time created) : epoch_(Base36(created.UnixNanos())) {}

std::string Generations::GetGeneration(const shared::note::domain::VaultID& vault) const {
  uint64_t count = 0;
  {
    std::lock_guard lock(mu_);
    // Looked up with find, so that asking about a vault adds no entry.
    if (auto it = counts_.find(vault); it != counts_.end()) count = it->second;
  }
  return epoch_ + "." + std::to_string(count);
}

void Generations::IncreaseGeneration(const shared::note::domain::VaultID& vault) {
  std::lock_guard lock(mu_);
  ++counts_[vault];
}

}  // namespace quorl::core::kernel::usecase::indexgeneration
