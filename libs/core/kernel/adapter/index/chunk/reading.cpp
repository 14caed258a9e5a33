#include "core/kernel/adapter/index/chunk/reading.h"

#include "core/kernel/adapter/index/chunk/chunk.h"
#include "base/json.h"

namespace quorl::core::kernel::adapter::index::chunk::internal {

base::Result<std::optional<int64_t>> HeldVault(const base::Context& ctx, platform::sqlite::Querier& q,
                                               const shared::note::domain::VaultID& vault) {
  auto row = VaultRow(ctx, q, vault);
  if (!row) {
    if (base::Is(row.error(), ErrVaultNotInIndex())) return std::optional<int64_t>();
    return base::Fail(row.error());
  }
  return std::optional<int64_t>(*row);
}

base::Time TimeOf(int64_t ns) { return ns == 0 ? base::Time() : base::Time::FromUnixNanos(ns); }

std::string JsonKinds(const std::vector<shared::note::domain::SourceKind>& kinds) {
  std::vector<std::string> texts;
  texts.reserve(kinds.size());
  for (const auto& k : kinds) texts.push_back(k.str());
  return base::JsonArray(texts);
}

}  // namespace quorl::core::kernel::adapter::index::chunk::internal
