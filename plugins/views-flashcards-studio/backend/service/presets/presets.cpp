/*
 * Turns each preset request into a use-case call on the shown vault and the outcome into a wire
 * response. A method resolves the vault first and then, except in CreatePreset, holds the active
 * set in a local, so a configuration push midway does not change what it works with. Two kinds of
 * failure are kept apart: no vault or refused settings fail the call itself, while use-case errors
 * travel inside a successful response. The mount functions bind the handler by address, so it must
 * outlive the API.
 */
#include "views-flashcards-studio/backend/service/presets/presets.h"

#include "plugin/sdk/server/api.h"

namespace quorl::plugins::views_flashcards_studio::service::presets {

namespace server = plugin::sdk::server;
namespace uc = usecase::cards;

namespace {

// The set's preset use cases; a set is always built with them.
const usecase::usecases::PresetSet& PresetsOf(const usecase::usecases::UseCases& set) {
  // The reference leads into what the set holds, so a caller keeps the set in a local for as long
  // as it uses the result.
  return *set.schedules().Presets;
}

}  // namespace

base::Result<presetwire::ReadPresetResponse> PresetsHandler::GetDeckPreset(
    const base::Context& ctx, const presetwire::GetDeckPresetRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  const auto set = flash_.Get();
  // A failed read does not end the method: the error goes into the response beside an empty note.
  auto note = PresetsOf(*set).Reads->Execute()->GetForDeck(ctx, vault, req.Deck);
  // Value and error are each taken only on the branch where they exist, since a result holds one
  // or the other.
  return presetwire::NewDeckPresetResponse(note ? base::Error() : note.error(), session_.NewTitler(ctx, vault),
                                           note ? *note : usecase::schedules::PresetNote{});
}

base::Result<presetwire::ListPresetsResponse> PresetsHandler::ListPresets(const base::Context& ctx,
                                                                          const presetwire::ListPresetsRequest&) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  const auto set = flash_.Get();
  // No titler is passed here, unlike in the two single reads: the listed titles come with the
  // result of List.
  return presetwire::NewListResponse(PresetsOf(*set).List.Execute(ctx, vault));
}

base::Result<presetwire::ReadPresetResponse> PresetsHandler::ReadPreset(const base::Context& ctx,
                                                                        const presetwire::ReadPresetRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  const auto set = flash_.Get();
  // The path names the preset itself, where GetDeckPreset starts from a deck and lets the use case
  // find its preset.
  auto note = PresetsOf(*set).Reads->Execute()->GetPreset(ctx, vault, req.Path);
  return presetwire::NewReadPresetResponse(note ? base::Error() : note.error(), session_.NewTitler(ctx, vault),
                                           note ? *note : usecase::schedules::PresetNote{});
}

base::Result<presetwire::ComputeCurveResponse> PresetsHandler::ComputeCurve(
    const base::Context& ctx, const presetwire::ComputeCurveRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  // Conversion can refuse: a load key such as "xyz" ends the call with invalid_argument and the
  // converter's message, before any set is loaded.
  auto settings = presetwire::ConvertSettingsFromWire(req.Settings);
  if (!settings) return base::Fail(server::NewAPIError("invalid_argument", settings.error().Message()));
  const auto set = flash_.Get();
  return presetwire::NewCurveResponse(set->schedules().Curves.Execute(ctx, vault, req.Path, *settings));
}

base::Result<api::CreateResponse> PresetsHandler::CreatePreset(const base::Context& ctx,
                                                               const api::CreateRequest& req) const {
  // The name is bound to the lent object, so the lambda captures that object by reference and does
  // not need this.
  const uc::Create& create = create_;
  const commands::MakeNote make = [&create](const base::Context& c, const uc::Vault& vault, const uc::New& asked) {
    return create.Preset(c, vault, asked);
  };
  // The vault is not resolved here: session_.Create chooses it and hands it to make, so a missing
  // vault is reported through its result.
  return vaultsession::NewCreateResponse(session_.Create(ctx, make, req.Title, req.Path));
}

base::Result<presetwire::WriteResponse> PresetsHandler::ScheduleDeck(const base::Context& ctx,
                                                                     const presetwire::ScheduleDeckRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  const auto set = flash_.Get();
  // The outcome carries Err and Value side by side, not one or the other, and both go on to the
  // response.
  auto pointed = PresetsOf(*set).Point.Execute(ctx, vault, req.Deck, req.Preset, wire::filewire::GetStat(req.Baseline));
  return presetwire::NewScheduleDeckResponse(pointed.Err, pointed.Value);
}

base::Result<presetwire::WriteResponse> PresetsHandler::WritePreset(const base::Context& ctx,
                                                                    const presetwire::WritePresetRequest& req) const {
  QUORL_ASSIGN_OR_RETURN(const auto vault, session_.Current(ctx));
  // Both checks come before the set is loaded or Save runs, so refused settings leave the preset's
  // file as it was.
  if (auto refused = presetwire::CheckChoices(req.Settings)) {
    return base::Fail(server::NewAPIError("invalid_argument", refused.Message()));
  }
  auto settings = presetwire::ConvertSettingsFromWire(req.Settings);
  if (!settings) return base::Fail(server::NewAPIError("invalid_argument", settings.error().Message()));
  const auto set = flash_.Get();
  // The baseline is the file stat the view last read; a save over a file changed since then is
  // answered as a conflict and not written over.
  auto saved = PresetsOf(*set).Save.Execute(ctx, vault, req.Path, *settings, wire::filewire::GetStat(req.Baseline));
  return presetwire::NewWritePresetResponse(saved.Err, saved.Value);
}

// The caller passes set, vault and titles, so this read uses the same set as the rest of the
// caller's request and does not load a second one.
base::Result<presetwire::GetVaultDeckPresetResponse> GetVaultDeckPreset(const base::Context& ctx,
                                                                        const usecase::usecases::UseCases& set,
                                                                        const shared::note::domain::Vault& vault,
                                                                        const presetwire::Titles& title,
                                                                        const std::string& deck) {
  auto note = PresetsOf(set).Reads->Execute()->GetForDeck(ctx, vault, deck);
  return presetwire::NewVaultDeckPresetResponse(note ? base::Error() : note.error(), title,
                                                note ? *note : usecase::schedules::PresetNote{});
}

void MountPresetReads(server::API& api, const PresetsHandler& handler) {
  // The lambdas copy this pointer and not the handler, so they stay valid after this function
  // returns but only while the handler lives.
  const PresetsHandler* h = &handler;
  server::Handle<presetwire::GetDeckPresetRequest, presetwire::ReadPresetResponse>(
      api, "GetDeckPreset",
      [h](const base::Context& ctx, const presetwire::GetDeckPresetRequest& req) { return h->GetDeckPreset(ctx, req); });
  server::Handle<presetwire::ListPresetsRequest, presetwire::ListPresetsResponse>(
      api, "ListPresets",
      [h](const base::Context& ctx, const presetwire::ListPresetsRequest& req) { return h->ListPresets(ctx, req); });
  server::Handle<presetwire::ReadPresetRequest, presetwire::ReadPresetResponse>(
      api, "ReadPreset",
      [h](const base::Context& ctx, const presetwire::ReadPresetRequest& req) { return h->ReadPreset(ctx, req); });
  server::Handle<presetwire::ComputeCurveRequest, presetwire::ComputeCurveResponse>(
      api, "ComputeCurve",
      [h](const base::Context& ctx, const presetwire::ComputeCurveRequest& req) { return h->ComputeCurve(ctx, req); });
}

void MountPresetWrites(server::API& api, const PresetsHandler& handler) {
  // Same lifetime rule as for the reads: the registered lambdas hold only the handler's address.
  const PresetsHandler* h = &handler;
  server::Handle<api::CreateRequest, api::CreateResponse>(
      api, "CreatePreset",
      [h](const base::Context& ctx, const api::CreateRequest& req) { return h->CreatePreset(ctx, req); });
  server::Handle<presetwire::ScheduleDeckRequest, presetwire::WriteResponse>(
      api, "ScheduleDeck",
      [h](const base::Context& ctx, const presetwire::ScheduleDeckRequest& req) { return h->ScheduleDeck(ctx, req); });
  server::Handle<presetwire::WritePresetRequest, presetwire::WriteResponse>(
      api, "WritePreset",
      [h](const base::Context& ctx, const presetwire::WritePresetRequest& req) { return h->WritePreset(ctx, req); });
}

}  // namespace quorl::plugins::views_flashcards_studio::service::presets
