#include "views-flashcards-studio/backend/service/review/review.h"

#include <chrono>

namespace quorl::views_flashcards_studio::service::review {

namespace server = plugin::sdk::server;
using domain::review::Rating;

Rating ParseRating(std::string_view text) {
  if (text == "again") return Rating::kAgain;
  if (text == "hard") return Rating::kHard;
  if (text == "good") return Rating::kGood;
  if (text == "easy") return Rating::kEasy;
  return static_cast<Rating>(0);
}

base::Result<wire::reviewwire::StartSessionResponse> ReviewHandler::StartSession(
    const base::Context& ctx, const api::StartSessionRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, vaults_(ctx, req.Vault));
  const auto set = flash_.Get();
  auto queue = set->reviews().Session.Execute(ctx, vault, req.Deck, req.Preset);
  if (!queue) return base::Fail(wire::reviewwire::NewSessionError(queue.error()));
  const auto& log = set->reviews().Log;
  auto run = runs_.Open(ctx, log.Stores, log.Entropy, vault, now_.Now());
  if (!run) return base::Fail(server::NewAPIError("internal", run.error().Message()));
  return wire::reviewwire::NewSessionResponse((*run)->GetName(), *queue);
}

base::Result<api::RecordReviewResponse> ReviewHandler::RecordReview(const base::Context& ctx,
                                                                     const api::RecordReviewRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, vaults_(ctx, req.Vault));
  const auto set = flash_.Get();
  const auto& record = set->reviews().Record;
  auto answer = runs_.RecordAnswer(ctx, record.Now, record.Entropy, vault.ID.str(), req.Run, req.CardID,
                                   req.Template, ParseRating(req.Rating),
                                   std::chrono::milliseconds(req.DurationMs));
  if (!answer) return base::Fail(wire::reviewwire::NewRecordError(answer.error()));
  return api::RecordReviewResponse{answer->ID};
}

base::Result<api::UndoReviewResponse> ReviewHandler::UndoReview(const base::Context& ctx,
                                                                 const api::UndoReviewRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, vaults_(ctx, req.Vault));
  const auto set = flash_.Get();
  const auto& record = set->reviews().Record;
  auto undone = runs_.UndoAnswer(ctx, record.Now, record.Entropy, vault.ID.str(), req.Run, req.Answer);
  if (!undone) return base::Fail(wire::reviewwire::NewUndoError(undone.error()));
  return api::UndoReviewResponse{};
}

base::Result<wire::reviewwire::ListReviewDaysResponse> ReviewHandler::ListReviewDays(
    const base::Context& ctx, const api::ListReviewDaysRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, vaults_(ctx, req.Vault));
  const auto set = flash_.Get();
  return wire::reviewwire::NewDaysResponse(set->counts().GetReviewDays.Execute(ctx, vault, req.From, req.To));
}

base::Result<wire::reviewwire::GetDeckNeighborhoodResponse> ReviewHandler::GetDeckNeighborhood(
    const base::Context& ctx, const api::GetDeckNeighborhoodRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, vaults_(ctx, req.Vault));
  return wire::reviewwire::NewNeighborhoodResponse(neighborhood_.Execute(ctx, vault, req.Deck));
}

base::Result<void> ReviewHandler::WatchReloads(const base::Context& ctx,
                                               const server::Send<api::WatchReloadsResponse>& send) const {
  if (watches_.ShownMoves == nullptr || watches_.Tickers == nullptr) {
    return base::Fail(server::NewAPIError("unavailable", "the backend follows no moves"));
  }
  auto watched = usecase::reloads::WatchTicks(
      ctx, *watches_.ShownMoves, *watches_.Tickers,
      // The set active at the move: a push meanwhile brought fresh caches.
      [this] { flash_.Get()->reviews().ReviewCards.InvalidateAll(); },
      [&send](bool reload) { return send(api::WatchReloadsResponse{reload}); });
  if (!watched) return base::Fail(wire::reviewwire::NewWatchError(watched.error()));
  return base::Ok();
}

void MountSession(server::API& api, const ReviewHandler& handler) {
  const ReviewHandler* h = &handler;
  server::Handle<api::StartSessionRequest, wire::reviewwire::StartSessionResponse>(
      api, "StartSession", [h](const base::Context& ctx, const api::StartSessionRequest& req) {
        return h->StartSession(ctx, req);
      });
  server::Handle<api::RecordReviewRequest, api::RecordReviewResponse>(
      api, "RecordReview",
      [h](const base::Context& ctx, const api::RecordReviewRequest& req) { return h->RecordReview(ctx, req); });
  server::Handle<api::UndoReviewRequest, api::UndoReviewResponse>(
      api, "UndoReview",
      [h](const base::Context& ctx, const api::UndoReviewRequest& req) { return h->UndoReview(ctx, req); });
}

void MountWatches(server::API& api, const ReviewHandler& handler) {
  const ReviewHandler* h = &handler;
  server::Stream<api::WatchRequest, api::WatchReloadsResponse>(
      api, "WatchReloads",
      [h](const base::Context& ctx, const api::WatchRequest&, const server::Send<api::WatchReloadsResponse>& send) {
        return h->WatchReloads(ctx, send);
      });
}

void MountStats(server::API& api, const ReviewHandler& handler) {
  const ReviewHandler* h = &handler;
  server::Handle<api::ListReviewDaysRequest, wire::reviewwire::ListReviewDaysResponse>(
      api, "ListReviewDays",
      [h](const base::Context& ctx, const api::ListReviewDaysRequest& req) { return h->ListReviewDays(ctx, req); });
  server::Handle<api::GetDeckNeighborhoodRequest, wire::reviewwire::GetDeckNeighborhoodResponse>(
      api, "GetDeckNeighborhood", [h](const base::Context& ctx, const api::GetDeckNeighborhoodRequest& req) {
        return h->GetDeckNeighborhood(ctx, req);
      });
}

}  // namespace quorl::views_flashcards_studio::service::review
