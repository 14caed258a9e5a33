/*
 * Turns the index state and the due count of one vault into a single result, in which each failure
 * becomes text and unfinished indexing a flag.
 */
#include "views-flashcards-studio/backend/usecase/vaultcount/vaultcount.h"

namespace quorl::plugins::views_flashcards_studio::usecase::vaultcount {

VaultCount Count(const base::Context& ctx, Indexer& indexer, const CountDue& due, const Vault& vault,
                 std::chrono::milliseconds index_wait) {
  VaultCount out;
  const auto until = std::chrono::steady_clock::now() + index_wait;
  auto state = indexer.EnsureIndexed(ctx);
  // WaitFor is true once ctx has ended; the loop then stops with the state still kIndexing, which
  // is reported as such.
  while (state && state->Status == IndexStatus::kIndexing && std::chrono::steady_clock::now() < until &&
         !ctx.WaitFor(kIndexLook)) {
    state = indexer.EnsureIndexed(ctx);
  }
  if (!state) {
    out.Unread = state.error().Message();
    return out;
  }
  if (state->Status == IndexStatus::kIndexing) {
    out.IsIndexing = true;
    return out;
  }
  if (state->Status == IndexStatus::kFailed) {
    out.Unread = state->Reason;
    return out;
  }
  // kUnknown gets here too and is counted just like kIndexed.
  auto counted = due(ctx, vault);
  if (!counted) {
    out.Unread = counted.error().Message();
    return out;
  }
  out.Due = std::move(*counted);
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::vaultcount
