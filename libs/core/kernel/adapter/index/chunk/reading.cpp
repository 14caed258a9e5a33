/*
 * Two independent, stateless conversions: a stored integer into a time, and typed kinds into JSON
 * text.
 */
#include "core/kernel/adapter/index/chunk/reading.h"

#include "base/json.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/vault/vault.h"

namespace quorl::core::kernel::adapter::index::chunk::internal {

// An instant exactly at the epoch cannot be told from an unset time.
base::Time TimeOf(int64_t ns) { return ns == 0 ? base::Time() : base::Time::FromUnixNanos(ns); }

// Order and duplicates carry over into the array.
std::string JsonKinds(const std::vector<shared::note::domain::SourceKind>& kinds) {
  std::vector<std::string> texts;
  texts.reserve(kinds.size());
  for (const auto& k : kinds) texts.push_back(k.str());
  return base::JsonArray(texts);
}

}  // namespace quorl::core::kernel::adapter::index::chunk::internal
