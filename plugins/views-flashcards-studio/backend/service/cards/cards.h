// The card-model and deck methods of the view API. None of their requests
// names a vault: each works in the vault the window shows and answers its
// absence before it looks at the request.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/server/api.h"
#include "views-flashcards-studio/backend/api/create.h"
#include "views-flashcards-studio/backend/service/vaultsession/vaultsession.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"
#include "views-flashcards-studio/backend/wire/cardwire/cardwire.h"

namespace quorl::plugins::views_flashcards_studio::service::cards {

namespace cardwire = wire::cardwire;

// The session and the use cases are lent by the composition.
class CardsHandler {
 public:
  CardsHandler(const vaultsession::VaultSession& session, const usecase::cards::UseCases& cards)
      : session_(session), cards_(cards) {}

  // At most limit card models (1 to 200; anything else lists 200) and the
  // count of all of them.
  base::Result<cardwire::ListCardModelsResponse> ListCardModels(const base::Context& ctx,
                                                                const cardwire::ListCardModelsRequest& req) const;
  base::Result<api::CreateResponse> CreateCardModel(const base::Context& ctx, const api::CreateRequest& req) const;
  base::Result<cardwire::ReadCardModelResponse> ReadCardModel(const base::Context& ctx,
                                                              const cardwire::ReadRequest& req) const;
  base::Result<cardwire::WriteCardModelResponse> WriteCardModel(const base::Context& ctx,
                                                                const cardwire::WriteCardModelRequest& req) const;
  // Renames the field in the card model and in every deck that uses it,
  // however many decks the vault holds.
  base::Result<cardwire::RenameCardModelFieldResponse> RenameCardModelField(
      const base::Context& ctx, const cardwire::RenameCardModelFieldRequest& req) const;
  base::Result<api::CreateResponse> CreateDeck(const base::Context& ctx, const api::CreateRequest& req) const;
  base::Result<cardwire::ReadDeckResponse> ReadDeck(const base::Context& ctx, const cardwire::ReadRequest& req) const;
  base::Result<cardwire::WriteDeckResponse> WriteDeck(const base::Context& ctx,
                                                      const cardwire::WriteDeckRequest& req) const;

 private:
  const vaultsession::VaultSession& session_;
  const usecase::cards::UseCases& cards_;
};

// "ListCardModels" .. "RenameCardModelField" on the API group.
void MountCardModels(plugin::sdk::server::API& api, const CardsHandler& handler);
// "CreateDeck", "ReadDeck" and "WriteDeck".
void MountDecks(plugin::sdk::server::API& api, const CardsHandler& handler);

}  // namespace quorl::plugins::views_flashcards_studio::service::cards
