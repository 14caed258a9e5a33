// The preset methods of the view API. Each works in the vault the window
// shows; all but CreatePreset take the active use-case set once and keep it
// to their end, so their writes drop that set's cached review cards.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/server/api.h"
#include "views-flashcards-studio/backend/api/create.h"
#include "views-flashcards-studio/backend/service/vaultsession/vaultsession.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"
#include "views-flashcards-studio/backend/usecase/usecases/usecases.h"
#include "views-flashcards-studio/backend/wire/presetwire/presetwire.h"

namespace quorl::plugins::views_flashcards_studio::service::presets {

namespace presetwire = wire::presetwire;

// Everything is lent by the composition.
class PresetsHandler {
 public:
  // create makes notes with the host scan alone, leaving the set's caches.
  PresetsHandler(const vaultsession::VaultSession& session, const usecase::cards::Create& create,
                 const usecase::usecases::Current& flash)
      : session_(session), create_(create), flash_(flash) {}

  base::Result<presetwire::ReadPresetResponse> GetDeckPreset(const base::Context& ctx,
                                                             const presetwire::GetDeckPresetRequest& req) const;
  base::Result<presetwire::ListPresetsResponse> ListPresets(const base::Context& ctx,
                                                            const presetwire::ListPresetsRequest& req) const;
  base::Result<presetwire::ReadPresetResponse> ReadPreset(const base::Context& ctx,
                                                          const presetwire::ReadPresetRequest& req) const;
  // Projects the settings as sent, saved or not; writes nothing.
  base::Result<presetwire::ComputeCurveResponse> ComputeCurve(const base::Context& ctx,
                                                              const presetwire::ComputeCurveRequest& req) const;
  base::Result<api::CreateResponse> CreatePreset(const base::Context& ctx, const api::CreateRequest& req) const;
  base::Result<presetwire::WriteResponse> ScheduleDeck(const base::Context& ctx,
                                                       const presetwire::ScheduleDeckRequest& req) const;
  base::Result<presetwire::WriteResponse> WritePreset(const base::Context& ctx,
                                                      const presetwire::WritePresetRequest& req) const;

 private:
  const vaultsession::VaultSession& session_;
  const usecase::cards::Create& create_;
  const usecase::usecases::Current& flash_;
};

// The preset a deck of a named vault is scheduled by, for the review view;
// no file stat. Failures of the vault choice are vaults' own.
base::Result<presetwire::GetVaultDeckPresetResponse> GetVaultDeckPreset(
    const base::Context& ctx, const usecase::usecases::UseCases& set, const shared::note::domain::Vault& vault,
    const presetwire::Titles& title, const std::string& deck);

// "GetDeckPreset", "ListPresets", "ReadPreset" and "ComputeCurve".
void MountPresetReads(plugin::sdk::server::API& api, const PresetsHandler& handler);
// "CreatePreset", "ScheduleDeck" and "WritePreset".
void MountPresetWrites(plugin::sdk::server::API& api, const PresetsHandler& handler);

}  // namespace quorl::plugins::views_flashcards_studio::service::presets
