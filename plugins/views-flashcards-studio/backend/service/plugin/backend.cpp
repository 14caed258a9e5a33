/*
 * Builds the plugin's backend from the host's clients and mounts its view API, agent tools and
 * commands on the server. The free Mount makes a Backend, registers the configuration callback and
 * calls Backend::Mount. The Backend owns the host ports and lends them by pointer to the card,
 * review, preset and neighborhood use cases, so it must outlive them and stay at one address. The
 * card, review and command configurations share update_index_, which also tells a running
 * cards-due count that the vault changed. The order in which members are built matters, since
 * later ones take pointers to earlier ones.
 */
#include "views-flashcards-studio/backend/service/plugin/backend.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/store.h"
#include "shared/note/edit/ports.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/wire/cardtools/tools.h"

namespace quorl::plugins::views_flashcards_studio::main {

namespace host = plugin::sdk::host;
namespace note = shared::note::domain;

// Gets both clients before building anything, so a failure of either gives no half-filled access.
// The lambdas keep their own copies of the clients and derive one for a given vault on each call.
base::Result<HostAccess> NewHostAccess(const host::Hosts& hosts) {
  QUORL_ASSIGN_OR_RETURN(host::Client client, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(host::StoreClient store, hosts.Store());
  return HostAccess{[client](const note::VaultID& id) { return client.With(id); },
                    [store](const note::VaultID& id) { return store.With(id); }};
}

void ReportError(std::string_view what, const base::Error& err) {
  // An empty error prints nothing, so callers can pass a result's error on without testing it
  // first.
  if (!err) return;
  // A string_view need not end in a null character, so its length goes along as the precision,
  // which printf requires to be an int.
  std::fprintf(stderr, "views-flashcards-studio: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               err.Message().c_str());
}

// Doesn't fail on a bad setting: the parse error is written to err and the value that came with it
// is returned all the same. A missing key is parsed as empty text, so both cases take the one path
// through ParseDayStart.
std::chrono::nanoseconds GetDayStart(const plugin::sdk::server::ConfigValues& values, std::FILE* err) {
  const auto it = values.find("dayStartTime");
  const std::string text = it == values.end() ? std::string() : it->second;
  const auto start = domain::review::ParseDayStart(text);
  if (!start.ok()) std::fprintf(err, "flashcards-studio: dayStartTime %s\n", start.Err.Message().c_str());
  return start.Value;
}

// Narrows the host's notes port to the single question the review use cases ask through
// ports::Notes. Like the two adapters below it keeps a reference, so the port it wraps must
// outlive it.
class Backend::IndexHas final : public ports::Notes {
 public:
  explicit IndexHas(hostports::Notes& notes) : notes_(notes) {}
  base::Result<bool> Has(const base::Context& ctx, const note::VaultID& vault) override {
    return notes_.Has(ctx, vault);
  }

 private:
  hostports::Notes& notes_;
};

// Gives the preset use case its lookup of notes by name, for finding the note that a preset name
// stands for.
class Backend::NamedPaths final : public shared::note::edit::NameQueries {
 public:
  explicit NamedPaths(hostports::Notes& notes) : notes_(notes) {}
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx, const note::VaultID& vault,
                                                       std::string_view name) override {
    return notes_.GetNamedPaths(ctx, vault, name);
  }

 private:
  hostports::Notes& notes_;
};

// Offers the neighborhood use case the two batch lookups it needs, by path, without giving it the
// rest of the notes port.
class Backend::NeighborNotes final : public usecase::neighborhood::NeighborNotes {
 public:
  explicit NeighborNotes(hostports::Notes& notes) : notes_(notes) {}
  base::Result<std::map<std::string, note::NoteRef>> GetNotes(const base::Context& ctx, const note::VaultID& vault,
                                                              std::vector<std::string> paths) override {
    return notes_.GetNotes(ctx, vault, std::move(paths));
  }
  base::Result<std::map<std::string, note::NoteType>> GetTypes(const base::Context& ctx, const note::VaultID& vault,
                                                               std::vector<std::string> paths) override {
    return notes_.GetTypes(ctx, vault, std::move(paths));
  }

 private:
  hostports::Notes& notes_;
};

// The host's index state of one vault, as the cards-due count reads it.
class HostIndexer final : public usecase::vaultcount::Indexer {
 public:
  explicit HostIndexer(host::Client client) : client_(std::move(client)) {}
  base::Result<usecase::vaultcount::IndexState> EnsureIndexed(const base::Context& ctx) override {
    QUORL_ASSIGN_OR_RETURN(auto state, client_.EnsureIndexed(ctx));
    using usecase::vaultcount::IndexStatus;
    // The status starts as unknown and the switch has no default, so a host value outside the four
    // cases is also reported as unknown. The reason is passed on whatever the status.
    IndexStatus status = IndexStatus::kUnknown;
    switch (state.Status) {
      case host::IndexStatus::kIndexed: status = IndexStatus::kIndexed; break;
      case host::IndexStatus::kIndexing: status = IndexStatus::kIndexing; break;
      case host::IndexStatus::kFailed: status = IndexStatus::kFailed; break;
      case host::IndexStatus::kUnknown: break;
    }
    return usecase::vaultcount::IndexState{status, state.Reason};
  }

 private:
  host::Client client_;
};

// Members are initialized in the order of their declarations, not of this list, so the
// declarations must keep these dependencies: ports_ needs host_, cards_ copies update_index_,
// card_reader_ needs cards_, and review_ takes pointers to index_has_, card_reader_, schedules_
// and days_. The index lambda reaches review_ through this, which works because it looks there
// when called; it must not be called until review_ is built.
Backend::Backend(HostAccess host, std::shared_ptr<base::Clock> now, int cores)
    : host_(std::move(host)),
      ports_(host_.Vaults, host_.Stores),
      now_(std::move(now)),
      cores_(cores),
      update_index_([this, next = hostports::NewIndexUpdater(host_.Vaults)](
                        const base::Context& ctx, const note::Vault& vault,
                        const std::vector<std::string>& paths) -> base::Result<void> {
        // The host is told first, and its result is kept while the count is marked. A failed index
        // update therefore marks the count as well, since the file has already been written by
        // then.
        auto updated = next(ctx, vault, paths);
        // Every write of the plugin ends here: a count under way began
        // before it, and is shared no more.
        if (auto* under_way = review_->Get()->counts().CardsDue.UnderWay) under_way->Changed();
        return updated;
      }),
      cards_(usecase::cards::NewUseCases(CardConfig())),
      index_has_(std::make_unique<IndexHas>(ports_.Notes)),
      named_(std::make_unique<NamedPaths>(ports_.Notes)),
      schedules_(ports_.NewSchedules("schedules")),
      days_(ports_.NewSchedules("days")),
      card_reader_(std::make_unique<usecase::reviewcards::CardsReader>(cards_.Read)),
      review_(std::make_unique<usecase::usecases::Current>(ReviewConfig(), PresetFactory())),
      neighbor_notes_(std::make_unique<NeighborNotes>(ports_.Notes)),
      neighbor_links_(usecase::note::ShowLinks{&ports_.Links}),
      neighbor_reads_(usecase::note::Read{&ports_.Readers}),
      neighborhood_{&neighbor_links_, neighbor_notes_.get(), &neighbor_reads_},
      shown_moves_(host_.Vaults, note::VaultID("")),
      tickers_(*now_),
      session_(std::make_unique<service::review::ReviewHandler>(
          [this](const base::Context& ctx, const std::string& id) { return GetVault(ctx, id); }, *review_, runs_,
          *now_, neighborhood_, Watches())),
      vault_session_{[this](const base::Context& ctx) -> base::Result<note::Vault> {
                       // The error is converted here for the methods that read or write, while
                       // NewCreateNote below gets the plain lookup and deals with its errors
                       // itself.
                       auto vault = ShownVault()(ctx);
                       if (!vault) return base::Fail(commands::NewCurrentVaultError(vault.error()));
                       return *vault;
                     },
                     commands::NewCreateNote(ShownVault()),
                     [this](const base::Context& ctx, const note::VaultID& vault, const std::string& path) {
                       return ports_.Notes.GetTitle(ctx, vault, path);
                     }},
      cards_handler_(std::make_unique<service::cards::CardsHandler>(vault_session_, cards_)),
      presets_handler_(std::make_unique<service::presets::PresetsHandler>(vault_session_, cards_.Create, *review_)) {}

// The empty id stands for the vault the window shows, resolved on each call, so the answer follows
// the window. The lambda copies the vault factory and doesn't depend on this object's life.
commands::CurrentVault Backend::ShownVault() const {
  return [vaults = host_.Vaults](const base::Context& ctx) { return vaults(note::VaultID("")).GetVault(ctx); };
}

// Called while session_ is being built. The two pointers and the title lambda refer to members of
// this object, whereas the vault list and the indexer work from copies of the factory.
service::review::Watches Backend::Watches() {
  service::review::Watches w;
  w.ShownMoves = &shown_moves_;
  w.Tickers = &tickers_;
  w.ListVaults = [vaults = host_.Vaults](const base::Context& ctx) { return vaults(note::VaultID("")).GetVaults(ctx); };
  // Makes a new indexer for each request, bound to the vault asked for and owned by the caller.
  w.Indexer = [vaults = host_.Vaults](const note::VaultID& id) -> std::unique_ptr<usecase::vaultcount::Indexer> {
    return std::make_unique<HostIndexer>(vaults(id));
  };
  w.Title = [this](const base::Context& ctx, const note::VaultID& vault, const std::string& path) {
    return ports_.Notes.GetTitle(ctx, vault, path);
  };
  return w;
}

// Defaulted here because the nested adapter classes are complete types at this point, which
// destroying a unique_ptr to one requires.
Backend::~Backend() = default;

// Runs during construction to make review_. The members read with get() must already be built, or
// the configuration would carry null pointers.
usecase::usecases::Config Backend::ReviewConfig() {
  usecase::usecases::Config config;
  config.Readers = &ports_.Readers;
  config.Types = &ports_.Notes;
  config.Notes = index_has_.get();
  config.Cards = card_reader_.get();
  // The index updater comes as an argument, so the review side can give a deck writer one of its
  // own in place of update_index_.
  config.NewDeckWriter = [this](ports::IndexUpdater index)
      -> std::unique_ptr<const usecase::reviewcards::DeckWriter> {
    return std::make_unique<usecase::usecases::OwnedDeckWriter>(
        usecase::cards::NewDeckWriter(CardConfig(), std::move(index)));
  };
  config.Index = update_index_;
  config.Logs = &ports_.Logs;
  config.Schedules = schedules_.get();
  config.DayCounts = days_.get();
  config.Report = [](std::string_view what, const base::Error& err) { ReportError(what, err); };
  config.Now = now_.get();
  config.Entropy = &entropy_;
  config.Cores = cores_;
  // Until the host's first configuration push a review day starts at
  // midnight; the push, made at activation, sets the plugin's setting.
  config.Day = domain::review::Day{std::chrono::nanoseconds(0), nullptr};
  return config;
}

// Returns a factory rather than a set, since the review day is fixed into what it builds: a new
// day start needs a new set. It captures this, so it must not be used after the Backend is gone.
usecase::usecases::NewPresets Backend::PresetFactory() {
  return [this](ports::IndexUpdater index, const domain::review::Day& day) {
    usecase::usecases::PresetSet set;
    set.List = usecase::presets::List{&ports_.Notes, &ports_.Notes};
    set.Save = usecase::presets::Save{&ports_.Readers, &ports_.Writers, index};
    usecase::cards::Config links = CardConfig();
    // Changes this copy of the card configuration alone; the other users of CardConfig keep
    // update_index_.
    links.Index = index;
    // Made before Point, which takes a raw pointer to it. The set owns the writer through a
    // unique_ptr, so moving the set out leaves that pointer valid.
    set.LinkWriter = std::make_unique<usecase::cards::Write>(links);
    // Point and NotePresets are built from this one configuration, so both work with the same day
    // and clock.
    const usecase::schedules::PresetConfig read{&ports_.Readers, &ports_.Links, day, now_.get(), &ports_.Problems};
    set.Point = usecase::presets::Point{named_.get(), read, set.LinkWriter.get()};
    set.Reads = std::make_unique<usecase::schedules::NotePresets>(read);
    return set;
  };
}

// Gives a new value on each call, so a caller may replace parts of it without affecting others.
// The ports and the entropy source are pointers into this object; the clock is shared. It copies
// update_index_, which must therefore be set before the first call.
usecase::cards::Config Backend::CardConfig() {
  usecase::cards::Config config;
  config.Readers = &ports_.Readers;
  config.Writers = &ports_.Writers;
  config.Notes = &ports_.Notes;
  config.CardModels = &ports_.Notes;
  config.Links = &ports_.Links;
  config.Index = update_index_;
  config.Now = now_;
  config.Entropy = &entropy_;
  return config;
}

// For calls that name their vault by id. Its errors go through NewVaultError, not through the
// conversion used for the shown vault.
base::Result<note::Vault> Backend::GetVault(const base::Context& ctx, const std::string& id) const {
  auto vault = host_.Vaults(note::VaultID(id)).GetVault(ctx);
  if (!vault) return base::Fail(commands::NewVaultError(vault.error()));
  return *vault;
}

void Backend::Configure(const plugin::sdk::server::ConfigValues& values) {
  // The day start is set before the count is asked for, so that the count works with the new day
  // and not with the one just replaced.
  review_->SetDayStart(GetDayStart(values));
  (void)counts_.Go([this](const base::Context& ctx) { session_->CountShown(ctx); });
}

base::Result<std::shared_ptr<plugin::sdk::tools::Registry>> Backend::Tools() {
  tools::Options options;
  options.Vaults = [vaults = host_.Vaults](const note::VaultID& id) -> std::unique_ptr<host::VaultSelector> {
    // Each tool call's vault gets a client of its own, owned by the selector that is returned.
    return std::make_unique<host::Client>(vaults(id));
  };
  options.Cards = CardConfig();
  return tools::Registry(std::move(options));
}

base::Result<std::shared_ptr<plugin::sdk::command::Registry>> Backend::Commands() {
  commands::Options options;
  options.Writers = &ports_.Writers;
  options.Index = update_index_;
  options.Now = now_;
  options.Entropy = &entropy_;
  // The commands act in the vault the window shows: no vault is named.
  const note::Vault shown{note::VaultID(""), "", ""};
  QUORL_ASSIGN_OR_RETURN(options.Files, ports_.Readers.Open(shown));
  // The commands use the same create function as the view API, so a note made either way follows
  // one path.
  options.Create = vault_session_.Create;
  return commands::New(std::move(options));
}

base::Result<void> Backend::Mount(plugin::sdk::server::Server& server) {
  // The view API's methods join this service name; its name is checked
  // first so that a bad one stops the plugin before anything is served.
  auto api = server.NewAPI(kPluginID);
  // Stops before any method is added if the service name was refused.
  QUORL_RETURN_IF_ERROR(api.Err());
  service::cards::MountCardModels(api, *cards_handler_);
  service::cards::MountDecks(api, *cards_handler_);
  service::presets::MountPresetReads(api, *presets_handler_);
  service::presets::MountPresetWrites(api, *presets_handler_);
  service::review::MountSession(api, *session_);
  service::review::MountWatches(api, *session_);
  service::review::MountStats(api, *session_);
  // The calls above return nothing, so an error met while adding methods is read from the API
  // here, before the tools and commands are mounted.
  QUORL_RETURN_IF_ERROR(api.Err());
  QUORL_ASSIGN_OR_RETURN(auto tool_registry, Tools());
  plugin::sdk::tools::Mount(server, std::move(tool_registry));
  QUORL_ASSIGN_OR_RETURN(auto command_registry, Commands());
  plugin::sdk::command::Mount(server, std::move(command_registry));
  return base::Ok();
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const host::Hosts& hosts,
                         std::unique_ptr<Backend>& kept) {
  // If the host's clients can't be had, this returns with kept unchanged and nothing registered.
  QUORL_ASSIGN_OR_RETURN(HostAccess host, NewHostAccess(hosts));
  // The Backend goes to the caller's pointer before anything refers to it. The configuration
  // callback and the mounted methods hold raw pointers into it, so the caller must keep it alive
  // as long as the server may call them.
  kept = std::make_unique<Backend>(std::move(host), backend::internal::adapter::clock::FromEnv(std::getenv("QUORL_TEST_NOW")),
                                   backend::internal::adapter::clock::Cores());
  // Answered as successful whatever the values: a bad day start is only
  // reported.
  server.SetUpdateConfig([backend = kept.get()](const plugin::sdk::server::ConfigValues& values) {
    backend->Configure(values);
  });
  // Should this fail, kept still holds the Backend, so what was registered before the failure
  // doesn't point at a destroyed object.
  return kept->Mount(server);
}

}  // namespace quorl::plugins::views_flashcards_studio::main
