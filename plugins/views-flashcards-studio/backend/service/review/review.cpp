/*
 * Serves the review calls and streams by resolving the request's vault, taking the active use-case
 * set where one is needed, and turning results and errors into the wire forms the view receives. A
 * session is queued first and then opened as a run in the registry; answers and undos name that
 * run, and each one accepted notifies the due count under way. The due-count stream and the count
 * made ahead for the shown vault share one counting path, so both fill the same set's cache. The
 * mount functions bind each call name to a handler method through a pointer, so the handler must
 * outlive the API group's use of it.
 */
#include "views-flashcards-studio/backend/service/review/review.h"

#include <chrono>

#include "views-flashcards-studio/backend/service/presets/presets.h"

namespace quorl::plugins::views_flashcards_studio::service::review {

namespace server = plugin::sdk::server;
using domain::review::Rating;

// Compares the whole text, with no trimming or case folding: "good" gives kGood, while "Good",
// "good " and "3" all fall through to 0. That value is no enumerator, so code that switches over a
// Rating must expect it until the use case has refused it.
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
  // The queue is built before the run is opened because opening replaces the vault's earlier run.
  // A refused deck, preset or index returns here and leaves that earlier run taking answers.
  auto queue = set->reviews().Session.Execute(ctx, vault, req.Deck, req.Preset);
  if (!queue) return base::Fail(wire::reviewwire::NewSessionError(queue.error()));
  // The log comes from the same set as the queue, even if another set becomes active between the
  // two steps.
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
  // The run is looked up under the resolved vault's id and not under req.Vault, which may be empty
  // for the shown vault. An unknown rating travels on as 0 and is refused as an invalid argument,
  // so there is no check of it here.
  auto answer = runs_.RecordAnswer(ctx, record.Now, record.Entropy, vault.ID.str(), req.Run, req.CardID,
                                   req.Template, ParseRating(req.Rating),
                                   std::chrono::milliseconds(req.DurationMs));
  if (!answer) return base::Fail(wire::reviewwire::NewRecordError(answer.error()));
  // Reached only once the answer is recorded, so a refused one never disturbs a count under way.
  // UnderWay is optional and may be null.
  if (set->counts().CardsDue.UnderWay != nullptr) set->counts().CardsDue.UnderWay->Changed();
  return api::RecordReviewResponse{answer->ID};
}

base::Result<api::UndoReviewResponse> ReviewHandler::UndoReview(const base::Context& ctx,
                                                                 const api::UndoReviewRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, vaults_(ctx, req.Vault));
  const auto set = flash_.Get();
  const auto& record = set->reviews().Record;
  auto undone = runs_.UndoAnswer(ctx, record.Now, record.Entropy, vault.ID.str(), req.Run, req.Answer);
  if (!undone) return base::Fail(wire::reviewwire::NewUndoError(undone.error()));
  // An undo changes what is due just as an answer does, so it gives the same notice, again only
  // after it succeeded.
  if (set->counts().CardsDue.UnderWay != nullptr) set->counts().CardsDue.UnderWay->Changed();
  return api::UndoReviewResponse{};
}

base::Result<wire::reviewwire::ListReviewDaysResponse> ReviewHandler::ListReviewDays(
    const base::Context& ctx, const api::ListReviewDaysRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, vaults_(ctx, req.Vault));
  const auto set = flash_.Get();
  // The whole result is handed over, error included, so a failed tally is converted there and
  // needs no branch here. From and To pass through unparsed, and both may be empty.
  return wire::reviewwire::NewDaysResponse(set->counts().GetReviewDays.Execute(ctx, vault, req.From, req.To));
}

base::Result<wire::reviewwire::GetDeckNeighborhoodResponse> ReviewHandler::GetDeckNeighborhood(
    const base::Context& ctx, const api::GetDeckNeighborhoodRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, vaults_(ctx, req.Vault));
  return wire::reviewwire::NewNeighborhoodResponse(neighborhood_.Execute(ctx, vault, req.Deck));
}

base::Result<wire::presetwire::GetVaultDeckPresetResponse> ReviewHandler::GetVaultDeckPreset(
    const base::Context& ctx, const wire::presetwire::GetVaultDeckPresetRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, vaults_(ctx, req.Vault));
  const auto set = flash_.Get();
  // Without a Title function each path gets an empty title, and the preset is still answered. The
  // closure refers to ctx and vault of this call and must not be kept beyond it.
  const auto title = [this, &ctx, &vault](const std::string& path) {
    return watches_.Title ? watches_.Title(ctx, vault.ID, path) : std::string();
  };
  return presets::GetVaultDeckPreset(ctx, *set, vault, title, req.Deck);
}

base::Result<void> ReviewHandler::WatchCardsDue(
    const base::Context& ctx, const server::Send<wire::reviewwire::WatchCardsDueResponse>& send) const {
  using wire::reviewwire::WatchCardsDueResponse;
  // Checked before anything is sent, since calling an empty std::function throws and Tickers is
  // dereferenced below. Title is not required because the count falls back to empty titles.
  if (!watches_.ListVaults || !watches_.Indexer || watches_.Tickers == nullptr) {
    return base::Fail(server::NewAPIError("internal", "the backend counts no vaults"));
  }
  // Listed once per stream: the summary and the counts below work on this list, so a vault added
  // later shows only in a new stream.
  auto vaults = watches_.ListVaults(ctx);
  if (!vaults) return base::Fail(server::NewAPIError("internal", vaults.error().Message()));
  // Builds the summary afresh at each call, so its day follows the clock and the active set while
  // its vaults stay those listed above. It refers to locals of this method, which live until Watch
  // returns.
  const auto frame = [&]() -> base::Result<void> {
    WatchCardsDueResponse summary;
    for (const auto& v : *vaults) {
      // A placeholder entry: no titles, not indexing, no read failure and nothing due yet. The
      // vault's own event brings the real numbers.
      summary.Vaults.push_back(wire::reviewwire::NewVaultCardsDue(nullptr, v, false, "", {}));
    }
    // The set active now: a day start pushed meanwhile shows here.
    summary.Day = flash_.Get()->day().GetName(now_.Now());
    return send(summary);
  };
  // Works with the context and vault it is handed, not the stream's ctx, so the count and its
  // title lookups follow the same context.
  const auto count = [this](const base::Context& c, const shared::note::domain::Vault& v) {
    const auto counted = Count(c, v);
    const auto title = [this, &c, &v](const std::string& path) {
      return watches_.Title ? watches_.Title(c, v.ID, path) : std::string();
    };
    // Only Counted is filled here, while the summary fills only Vaults and Day; that is how a
    // receiver tells the two kinds of event apart.
    WatchCardsDueResponse event;
    event.Counted = wire::reviewwire::NewVaultCardsDue(title, v, counted.IsIndexing, counted.Unread, counted.Due);
    return event;
  };
  return usecase::vaultcount::Watch<WatchCardsDueResponse>(ctx, *vaults, *watches_.Tickers, count, send, frame);
}

// Callers must have checked that watches_.Indexer is set, since it is called here without a test.
usecase::vaultcount::VaultCount ReviewHandler::Count(const base::Context& ctx,
                                                    const shared::note::domain::Vault& vault) const {
  // Taken anew for each count, so a long stream moves to a newly active set at its next count, yet
  // one count stays on one set throughout.
  const auto set = flash_.Get();
  auto indexer = watches_.Indexer(vault.ID);
  return usecase::vaultcount::Count(
      ctx, *indexer,
      [&set](const base::Context& c, const shared::note::domain::Vault& v) { return set->counts().CardsDue.Execute(c, v); },
      vault);
}

void ReviewHandler::CountShown(const base::Context& ctx) const {
  // Tickers and ListVaults are not needed on this path, so a handler given only an Indexer can
  // count ahead.
  if (!watches_.Indexer) return;
  // The empty id asks for the shown vault. A failure, such as no vault being shown, ends the
  // method quietly because there is no caller to report it to.
  auto vault = vaults_(ctx, "");
  if (!vault) return;
  (void)Count(ctx, *vault);
}

base::Result<void> ReviewHandler::WatchReloads(const base::Context& ctx,
                                               const server::Send<api::WatchReloadsResponse>& send) const {
  // Both are dereferenced below. This check comes before the stream starts, so the view gets a
  // failed call and no first event.
  if (watches_.ShownMoves == nullptr || watches_.Tickers == nullptr) {
    return base::Fail(server::NewAPIError("unavailable", "the backend follows no moves"));
  }
  // The drop and the send are separate callbacks so that the cached cards are gone before {reload:
  // true} goes out. In the other order the view could reload from the old cards.
  auto watched = usecase::reloads::WatchTicks(
      ctx, *watches_.ShownMoves, *watches_.Tickers,
      // The set active at the move: a push meanwhile brought fresh caches.
      [this] { flash_.Get()->reviews().ReviewCards.InvalidateAll(); },
      [&send](bool reload) { return send(api::WatchReloadsResponse{reload}); });
  // A feed that ends cleanly ends the stream with success; only a failing one comes through here,
  // keeping its message.
  if (!watched) return base::Fail(wire::reviewwire::NewWatchError(watched.error()));
  return base::Ok();
}

void MountSession(server::API& api, const ReviewHandler& handler) {
  // The closures copy this pointer because they run long after the mount function has returned.
  // Capturing the local h by reference would leave them dangling.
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

// Both streams ignore the request's content and take everything from the handler's Watches. They
// can be mounted without those being set: each stream then fails when it is opened, not at
// registration.
void MountWatches(server::API& api, const ReviewHandler& handler) {
  const ReviewHandler* h = &handler;
  server::Stream<api::WatchRequest, wire::reviewwire::WatchCardsDueResponse>(
      api, "WatchCardsDue",
      [h](const base::Context& ctx, const api::WatchRequest&,
          const server::Send<wire::reviewwire::WatchCardsDueResponse>& send) { return h->WatchCardsDue(ctx, send); });
  server::Stream<api::WatchRequest, api::WatchReloadsResponse>(
      api, "WatchReloads",
      [h](const base::Context& ctx, const api::WatchRequest&, const server::Send<api::WatchReloadsResponse>& send) {
        return h->WatchReloads(ctx, send);
      });
}

// These calls record no answer and open no run, so they work without a session.
void MountStats(server::API& api, const ReviewHandler& handler) {
  const ReviewHandler* h = &handler;
  server::Handle<api::ListReviewDaysRequest, wire::reviewwire::ListReviewDaysResponse>(
      api, "ListReviewDays",
      [h](const base::Context& ctx, const api::ListReviewDaysRequest& req) { return h->ListReviewDays(ctx, req); });
  server::Handle<api::GetDeckNeighborhoodRequest, wire::reviewwire::GetDeckNeighborhoodResponse>(
      api, "GetDeckNeighborhood", [h](const base::Context& ctx, const api::GetDeckNeighborhoodRequest& req) {
        return h->GetDeckNeighborhood(ctx, req);
      });
  server::Handle<wire::presetwire::GetVaultDeckPresetRequest, wire::presetwire::GetVaultDeckPresetResponse>(
      api, "GetVaultDeckPreset", [h](const base::Context& ctx, const wire::presetwire::GetVaultDeckPresetRequest& req) {
        return h->GetVaultDeckPreset(ctx, req);
      });
}

}  // namespace quorl::plugins::views_flashcards_studio::service::review
