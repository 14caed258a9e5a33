/*
 * Answers the card-model and deck calls of the view API by joining three parts: the session, which
 * finds the shown vault, the use cases in cards_, and the wire converters. A read, write, list or
 * rename first resolves the vault and returns at once if there is none; a create leaves that to
 * session_.Create and hands it a callback that makes the note. Errors leave by two routes: a
 * returned failure fails the call, while an error given to a converter may become a code inside a
 * successful answer. The two Mount functions bind the methods to their API names.
 */
#include "views-flashcards-studio/backend/service/cards/cards.h"

#include <utility>

#include "views-flashcards-studio/backend/domain/format/cardmodel.h"
#include "views-flashcards-studio/backend/domain/format/deckfile.h"

namespace quorl::plugins::views_flashcards_studio::service::cards {

namespace server = plugin::sdk::server;
namespace uc = usecase::cards;

base::Result<cardwire::ListCardModelsResponse> CardsHandler::ListCardModels(
    const base::Context& ctx, const cardwire::ListCardModelsRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  // A limit out of range is replaced by the maximum rather than refused or clamped to the nearest
  // end: 0, -5 and 500 all list 200, while 1 and 200 stay as they are.
  const int64_t limit = req.Limit >= 1 && req.Limit <= 200 ? req.Limit : 200;
  return cardwire::NewListResponse(cards_.List.Execute(ctx, limit, vault));
}

base::Result<api::CreateResponse> CardsHandler::CreateCardModel(const base::Context& ctx,
                                                                const api::CreateRequest& req) const {
  const auto& create = cards_.Create;
  // Both captures are references, req to the caller's request, so make may run during
  // session_.Create below but must not be stored beyond this call.
  const commands::MakeNote make = [&create, &req](const base::Context& c, const uc::Vault& vault,
                                                  const uc::New& asked) {
    // The callback gets its request as const, so it is copied to add the fields, the one part of a
    // create that session_.Create isn't given.
    uc::New request = asked;
    request.Fields = req.Fields;
    return create.CardModel(c, vault, request);
  };
  return vaultsession::NewCreateResponse(session_.Create(ctx, make, req.Title, req.Path));
}

base::Result<cardwire::ReadCardModelResponse> CardsHandler::ReadCardModel(const base::Context& ctx,
                                                                          const cardwire::ReadRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  auto read = cards_.Read.CardModel(ctx, vault, req.Path);
  // The error is passed on, not returned, so that the converter can answer with a code: reading a
  // deck as a card model gives error "not_a_card_model" in a successful answer. The contents are
  // then an empty placeholder.
  return cardwire::NewReadCardModelResponse(read ? base::Error() : read.error(), session_.NewTitler(ctx, vault),
                                            read ? *read : uc::CardModelContents{});
}

base::Result<cardwire::WriteCardModelResponse> CardsHandler::WriteCardModel(
    const base::Context& ctx, const cardwire::WriteCardModelRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  std::vector<domain::format::CardTemplate> templates;
  templates.reserve(req.Templates.size());
  // The initializer goes by position and the preamble comes second here, ahead of both sides; keep
  // it in step with the order of CardTemplate's members.
  for (const auto& t : req.Templates) templates.push_back({t.Name, t.Preamble, t.Front, t.Back});
  // The body is built before the file is touched, so templates that can't be formatted fail the
  // call as invalid_argument and nothing is written.
  auto body = domain::format::CardModelBody(req.Preamble, templates, req.Tail);
  if (!body) return base::Fail(server::NewAPIError("invalid_argument", body.error().Message()));
  // The baseline is the stat the view last read. A request without one overwrites whatever the
  // file holds now.
  auto written = cards_.Write.CardModel(ctx, vault, req.Path, *body, req.Fields, wire::filewire::GetStat(req.Baseline));
  return cardwire::NewWriteCardModelResponse(written.Err, written.Value);
}

base::Result<cardwire::RenameCardModelFieldResponse> CardsHandler::RenameCardModelField(
    const base::Context& ctx, const cardwire::RenameCardModelFieldRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  auto renamed = cards_.RenameField.Execute(ctx, vault, req.Path, req.From, req.To, wire::filewire::GetStat(req.Baseline));
  return cardwire::ConvertRename(renamed.Err, renamed.Value);
}

base::Result<api::CreateResponse> CardsHandler::CreateDeck(const base::Context& ctx,
                                                           const api::CreateRequest& req) const {
  const auto& create = cards_.Create;
  // Unlike a card model, a deck takes nothing more from the request, so req.Fields is ignored and
  // the callback captures the use case alone.
  const commands::MakeNote make = [&create](const base::Context& c, const uc::Vault& vault, const uc::New& asked) {
    return create.Deck(c, vault, asked);
  };
  return vaultsession::NewCreateResponse(session_.Create(ctx, make, req.Title, req.Path));
}

base::Result<cardwire::ReadDeckResponse> CardsHandler::ReadDeck(const base::Context& ctx,
                                                                const cardwire::ReadRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  auto read = cards_.Read.Deck(ctx, vault, req.Path);
  return cardwire::NewReadDeckResponse(read ? base::Error() : read.error(), session_.NewTitler(ctx, vault),
                                       read ? *read : uc::DeckContents{}, req.FirstCards);
}

base::Result<cardwire::WriteDeckResponse> CardsHandler::WriteDeck(const base::Context& ctx,
                                                                  const cardwire::WriteDeckRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  // Same order as for a card model: a deck that has no valid text, such as one with a heading over
  // two lines, is refused before the write use case runs.
  auto body = domain::format::DeckBody(cardwire::NewDeck(req));
  if (!body) return base::Fail(server::NewAPIError("invalid_argument", body.error().Message()));
  auto written = cards_.Write.Deck(ctx, vault, req.Path, *body, wire::filewire::GetStat(req.Baseline));
  return cardwire::NewWriteDeckResponse(written.Err, written.Value.FileStat);
}

void MountCardModels(server::API& api, const CardsHandler& handler) {
  // The lambdas copy this pointer, not the handler, so the handler must outlive the API it is
  // mounted on. The same holds in MountDecks.
  const CardsHandler* h = &handler;
  server::Handle<cardwire::ListCardModelsRequest, cardwire::ListCardModelsResponse>(
      api, "ListCardModels",
      [h](const base::Context& ctx, const cardwire::ListCardModelsRequest& req) { return h->ListCardModels(ctx, req); });
  server::Handle<api::CreateRequest, api::CreateResponse>(
      api, "CreateCardModel",
      [h](const base::Context& ctx, const api::CreateRequest& req) { return h->CreateCardModel(ctx, req); });
  server::Handle<cardwire::ReadRequest, cardwire::ReadCardModelResponse>(
      api, "ReadCardModel",
      [h](const base::Context& ctx, const cardwire::ReadRequest& req) { return h->ReadCardModel(ctx, req); });
  server::Handle<cardwire::WriteCardModelRequest, cardwire::WriteCardModelResponse>(
      api, "WriteCardModel",
      [h](const base::Context& ctx, const cardwire::WriteCardModelRequest& req) { return h->WriteCardModel(ctx, req); });
  server::Handle<cardwire::RenameCardModelFieldRequest, cardwire::RenameCardModelFieldResponse>(
      api, "RenameCardModelField", [h](const base::Context& ctx, const cardwire::RenameCardModelFieldRequest& req) {
        return h->RenameCardModelField(ctx, req);
      });
}

void MountDecks(server::API& api, const CardsHandler& handler) {
  const CardsHandler* h = &handler;
  server::Handle<api::CreateRequest, api::CreateResponse>(
      api, "CreateDeck",
      [h](const base::Context& ctx, const api::CreateRequest& req) { return h->CreateDeck(ctx, req); });
  server::Handle<cardwire::ReadRequest, cardwire::ReadDeckResponse>(
      api, "ReadDeck", [h](const base::Context& ctx, const cardwire::ReadRequest& req) { return h->ReadDeck(ctx, req); });
  server::Handle<cardwire::WriteDeckRequest, cardwire::WriteDeckResponse>(
      api, "WriteDeck",
      [h](const base::Context& ctx, const cardwire::WriteDeckRequest& req) { return h->WriteDeck(ctx, req); });
}

}  // namespace quorl::plugins::views_flashcards_studio::service::cards
