// The flashcards plugin's composition root: the host clients, the host
// ports, the card use cases, and the services mounted on the plugin server
// in their order. Everything is built before the server serves and only read
// afterwards.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "base/threads.h"
#include "plugin/sdk/command/command.h"
#include "plugin/sdk/server/lifecycle.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/tools.h"
#include "views-flashcards-studio/backend/wire/cardcommands/commands.h"
#include "views-flashcards-studio/backend/internal/adapter/clock/clock.h"
#include "views-flashcards-studio/backend/internal/adapter/hostports/hostports.h"
#include "views-flashcards-studio/backend/service/cards/cards.h"
#include "views-flashcards-studio/backend/service/presets/presets.h"
#include "views-flashcards-studio/backend/service/review/review.h"
#include "views-flashcards-studio/backend/service/vaultsession/vaultsession.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"
#include "views-flashcards-studio/backend/usecase/neighborhood/neighborhood.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/usecase/usecases/usecases.h"

namespace quorl::plugins::views_flashcards_studio::main {

namespace hostports = backend::internal::adapter::hostports;

// "qx.quorl.views.flashcards.studio"
inline constexpr std::string_view kPluginID = "qx.quorl.views.flashcards.studio";

struct HostAccess {
  hostports::HostVaults Vaults;
  hostports::HostStores Stores;
};

// The vault and store clients of the hosts; each call of
// an accessor makes a fresh copy bound to the vault asked for.
base::Result<HostAccess> NewHostAccess(const plugin::sdk::host::Hosts& hosts);

// "views-flashcards-studio: <what>: <err>" on standard error; nothing for no error.
void ReportError(std::string_view what, const base::Error& err);

// The review day's start from a configuration push: "dayStartTime" read as
// HH:MM from 00:00 to 12:00, 04:00 when the key is missing or blank. A bad
// text never fails the push: it is reported on err and 04:00 is used.
std::chrono::nanoseconds GetDayStart(const plugin::sdk::server::ConfigValues& values, std::FILE* err = stderr);

class Backend {
 public:
  Backend(HostAccess host, std::shared_ptr<base::Clock> now, int cores);
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // The view API's service name, then the tool service, then the command
  // service; the first failure stops the mounting.
  base::Result<void> Mount(plugin::sdk::server::Server& server);

  // A configuration push: always a new review set, even for an unchanged
  // day start, so that every push starts from fresh caches. The plugin
  // starts as a vault is chosen and is pushed to at once: the new set counts
  // the shown vault then, while the view's frame still loads.
  void Configure(const plugin::sdk::server::ConfigValues& values);

  base::Result<std::shared_ptr<plugin::sdk::tools::Registry>> Tools();
  base::Result<std::shared_ptr<plugin::sdk::command::Registry>> Commands();

  // The card use cases of the view API; their field rename has no bound.
  const usecase::cards::UseCases& cards() const { return cards_; }
  int cores() const { return cores_; }
  // The vault of an id for the review methods: the shown one for the empty
  // id; "not_found" for a vault the host does not list, else "internal".
  base::Result<shared::note::domain::Vault> GetVault(const base::Context& ctx, const std::string& id) const;
  // The review and scheduling use cases; a request loads the set once.
  usecase::usecases::Current& review() { return *review_; }

 private:
  usecase::cards::Config CardConfig();
  usecase::usecases::Config ReviewConfig();
  usecase::usecases::NewPresets PresetFactory();
  commands::CurrentVault ShownVault() const;
  service::review::Watches Watches();

  HostAccess host_;
  hostports::Ports ports_;
  std::shared_ptr<base::Clock> now_;
  backend::internal::adapter::clock::Entropy entropy_;
  int cores_;
  ports::IndexUpdater update_index_;
  usecase::cards::UseCases cards_;
  // The review use cases' own view of the host: whether the index holds a
  // vault, which notes carry a name, and the two cache entries they keep.
  class IndexHas;
  class NamedPaths;
  std::unique_ptr<IndexHas> index_has_;
  std::unique_ptr<NamedPaths> named_;
  std::unique_ptr<hostports::Schedules> schedules_, days_;
  std::unique_ptr<usecase::reviewcards::CardsReader> card_reader_;
  std::unique_ptr<usecase::usecases::Current> review_;
  // One per process: each vault's open run, shared by every review call.
  usecase::flashcards::RunRegistry runs_;
  class NeighborNotes;
  std::unique_ptr<NeighborNotes> neighbor_notes_;
  usecase::neighborhood::Links neighbor_links_;
  usecase::neighborhood::Reads neighbor_reads_;
  usecase::neighborhood::Show neighborhood_;
  hostports::Moves shown_moves_;
  backend::internal::adapter::clock::Tickers tickers_;
  std::unique_ptr<service::review::ReviewHandler> session_;
  // The one vault session of the card and preset methods and their creates.
  service::vaultsession::VaultSession vault_session_;
  std::unique_ptr<service::cards::CardsHandler> cards_handler_;
  std::unique_ptr<service::presets::PresetsHandler> presets_handler_;
  // The counts of the shown vault each configuration push starts; last, so
  // that they end before what they use goes.
  base::Threads counts_;
};

// The plugin's mount step: the host clients of the hosts, then the
// backend, kept in backend for as long as the server serves, with its
// configure hook installed on the server's lifecycle.
base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts,
                         std::unique_ptr<Backend>& kept);

}  // namespace quorl::plugins::views_flashcards_studio::main
