// The review methods of the view API. Each names its vault (the
// review view shows decks of any vault), loads the active use-case set once
// and keeps it to its end.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/server/api.h"
#include "shared/note/domain/note.h"
#include "views-flashcards-studio/backend/api/session.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "views-flashcards-studio/backend/usecase/neighborhood/neighborhood.h"
#include "views-flashcards-studio/backend/usecase/reloads/reloads.h"
#include "views-flashcards-studio/backend/usecase/usecases/usecases.h"
#include "views-flashcards-studio/backend/usecase/vaultcount/vaultcount.h"
#include "views-flashcards-studio/backend/wire/presetwire/presetwire.h"
#include "views-flashcards-studio/backend/wire/reviewwire/reviewwire.h"

namespace quorl::plugins::views_flashcards_studio::service::review {

// The vault of an id, the shown one for the empty id; failures are already
// the failed calls the view receives.
using GetVault =
    std::function<base::Result<shared::note::domain::Vault>(const base::Context& ctx, const std::string& id)>;

// "again" 1 to "easy" 4, exactly as spelled; 0 (refused by the use case)
// for any other text.
domain::review::Rating ParseRating(std::string_view text);

// What the streams follow; lent like the rest.
struct Watches {
  usecase::reloads::Moves* ShownMoves = nullptr;  // the shown vault's moves
  ports::Tickers* Tickers = nullptr;
  // Every vault of the installation, in the host's order.
  std::function<base::Result<std::vector<shared::note::domain::Vault>>(const base::Context& ctx)> ListVaults;
  std::function<std::unique_ptr<usecase::vaultcount::Indexer>(const shared::note::domain::VaultID& vault)> Indexer;
  // A note's title, empty when the host cannot say.
  std::function<std::string(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                            const std::string& path)>
      Title;
};

// Everything is lent by the composition and outlives the handler.
class ReviewHandler {
 public:
  ReviewHandler(GetVault vaults, usecase::usecases::Current& flash, usecase::flashcards::RunRegistry& runs,
                 const base::Clock& now, const usecase::neighborhood::Show& neighborhood, Watches watches = {})
      : vaults_(std::move(vaults)),
        flash_(flash),
        runs_(runs),
        now_(now),
        neighborhood_(neighborhood),
        watches_(watches) {}

  // Queues the session's cards and opens its run, which takes the place of
  // the vault's earlier one: answers to that one are refused from then on.
  base::Result<wire::reviewwire::StartSessionResponse> StartSession(const base::Context& ctx,
                                                                    const api::StartSessionRequest& req) const;
  base::Result<api::RecordReviewResponse> RecordReview(const base::Context& ctx,
                                                       const api::RecordReviewRequest& req) const;
  base::Result<api::UndoReviewResponse> UndoReview(const base::Context& ctx, const api::UndoReviewRequest& req) const;
  // The answer tallies of each day from..to, the due forecast and the streak.
  base::Result<wire::reviewwire::ListReviewDaysResponse> ListReviewDays(const base::Context& ctx,
                                                                        const api::ListReviewDaysRequest& req) const;
  // The summary of every vault, then each vault's count as it finishes.
  base::Result<void> WatchCardsDue(const base::Context& ctx,
                                   const plugin::sdk::server::Send<wire::reviewwire::WatchCardsDueResponse>& send) const;
  // Counts the vault the window shows as the cards-due stream counts it,
  // keeping only what the active set caches: the stream's first count then
  // finds its decks read, or waits for the read under way. Nothing while no
  // vault is shown.
  void CountShown(const base::Context& ctx) const;
  // {reload: false} at once and each second, {reload: true} after each move
  // of the shown vault, once the active set's review cards were dropped.
  base::Result<void> WatchReloads(const base::Context& ctx,
                                  const plugin::sdk::server::Send<api::WatchReloadsResponse>& send) const;
  // The notes the deck links to and those linking to it; needs no use-case set.
  base::Result<wire::reviewwire::GetDeckNeighborhoodResponse> GetDeckNeighborhood(
      const base::Context& ctx, const api::GetDeckNeighborhoodRequest& req) const;
  // The preset that schedules a deck of the named vault, as the active set
  // reads it.
  base::Result<wire::presetwire::GetVaultDeckPresetResponse> GetVaultDeckPreset(
      const base::Context& ctx, const wire::presetwire::GetVaultDeckPresetRequest& req) const;

 private:
  usecase::vaultcount::VaultCount Count(const base::Context& ctx, const shared::note::domain::Vault& vault) const;

  GetVault vaults_;
  usecase::usecases::Current& flash_;
  usecase::flashcards::RunRegistry& runs_;
  const base::Clock& now_;
  const usecase::neighborhood::Show& neighborhood_;
  const Watches watches_;
};

// "StartSession", "RecordReview" and "UndoReview" on the API group, in that
// order; the group keeps the first registration error.
void MountSession(plugin::sdk::server::API& api, const ReviewHandler& handler);
// "ListReviewDays", "GetDeckNeighborhood" and "GetVaultDeckPreset".
void MountStats(plugin::sdk::server::API& api, const ReviewHandler& handler);
// "WatchCardsDue" and "WatchReloads".
void MountWatches(plugin::sdk::server::API& api, const ReviewHandler& handler);

}  // namespace quorl::plugins::views_flashcards_studio::service::review
