/*
 * Assembles the working parts of a window from paths, resources and wiring. On the index side, an
 * opened database is split into shared repositories, which the scan, refresh and opener builders
 * join with the wiring's ports. Scans and refreshes take the note cut when they are made, so a
 * changed chunk count reaches the next one made and not those already built. On the settings side,
 * OpenSettingsFile fills its record in order of dependency; NewThemeService then borrows that
 * record's port, codec and writer, so it must come second.
 */
#include "core/kernel/container/editor/builders.h"

#include <map>
#include <utility>

#include "base/error.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/window/themesvc/themesvc.h"
#include "core/kernel/container/hostservices/connections.h"
#include "core/kernel/container/pageservices/pageservices.h"
#include "core/kernel/internal/adapter/filesystem/indexfolder/indexfolder.h"
#include "core/kernel/usecase/note/move.h"

namespace quorl::core::kernel::container::editor {

namespace appstate = internal::adapter::appstate;
namespace follow = usecase::vault::follow;
namespace refresh = usecase::vault::refresh;
namespace scan = usecase::vault::scan;
namespace wiring = container::pageservices;

// An empty path means none was configured. Only then is the default looked up, and a failure of
// that lookup is returned instead of a registry.
base::Result<std::shared_ptr<appstate::VaultRegistry>> OpenRegistry(const std::string& path) {
  if (!path.empty()) return std::make_shared<appstate::VaultRegistry>(path);
  QUORL_ASSIGN_OR_RETURN(std::string fallback, appstate::VaultRegistry::DefaultPath());
  return std::make_shared<appstate::VaultRegistry>(std::move(fallback));
}

base::Result<std::shared_ptr<adapter::index::DB>> OpenIndexAt(const base::Context& ctx, const std::string& path,
                                                              std::shared_ptr<base::Clock> clock,
                                                              std::shared_ptr<const port::plugincalls::LogWriter> record,
                                                              adapter::index::Settings settings) {
  // Preparing comes first because the folder must exist before the database opens in it; if it
  // fails, nothing is opened. The prepared path, not the one given, is what gets opened.
  QUORL_ASSIGN_OR_RETURN(std::string prepared, internal::adapter::filesystem::indexfolder::Prepare(path));
  // The clock and log given as arguments replace whatever the caller's settings held in those two
  // fields; the other fields pass through as they came.
  settings.clock = std::move(clock);
  settings.log = std::move(record);
  return adapter::index::Open(ctx, prepared, settings);
}

IndexParts NewIndexParts(adapter::index::DB& db) {
  IndexParts ix;
  ix.sources = std::make_shared<adapter::index::Sources>(db.Sources());
  ix.vaults = std::make_shared<adapter::index::vault::Repository>(db.Vaults());
  ix.queries = std::make_shared<adapter::index::note::Queries>(db.NoteQueries());
  ix.link_reads = std::make_shared<adapter::index::note::QueryReads>(db.NoteQueryReads().WithCache(nullptr));
  // Copies of IndexParts copy this pointer, so scans built from different copies still meet at the
  // one Walks object.
  ix.walks = std::make_shared<scan::Walks>();
  return ix;
}

std::shared_ptr<scan::Scan> NewScan(adapter::index::DB& db, const VaultWiring& w, const IndexParts& ix) {
  // The repositories here are made for this scan alone; from ix come only the sources and, below,
  // the walks.
  scan::Ports ports{w.readers,
                    std::make_shared<adapter::index::vault::Repository>(db.Vaults()),
                    std::make_shared<adapter::index::note::Repository>(db.Notes()),
                    std::make_shared<adapter::index::note::Queries>(db.NoteQueries()),
                    std::make_shared<adapter::index::DatabaseMaintenance>(db.Maintenance()),
                    ix.sources};
  // The cut is read once, so the sizes and the should_recut flag given to the scan belong to the
  // same reading of the chunk count.
  NoteCut cut = w.current_cut.Now();
  return std::make_shared<scan::Scan>(std::move(ports), std::move(cut.cut), cut.should_recut, ix.walks);
}

std::shared_ptr<refresh::Refresh> NewRefresh(adapter::index::DB& index, const VaultWiring& w, const IndexParts& ix,
                                             std::shared_ptr<refresh::Ledger> ledger, bool force) {
  // The one Sources object fills two ports of the refresh. Notes are saved through a plain
  // repository here, unlike the opener's refresh, which goes through a buffered one.
  refresh::Ports ports{w.readers, ix.vaults, std::make_shared<adapter::index::note::Repository>(index.Notes()),
                       ix.sources, ix.sources, w.clock};
  NoteCut cut = w.current_cut.Now();
  return std::make_shared<refresh::Refresh>(std::move(ports), std::move(cut.cut), std::move(ledger), force);
}

namespace {

// A refresh made anew over the index, for index updates while no vault is
// open.
class IndexFallback final : public follow::FallbackRefresh {
 public:
  // Keeps its own copies of the wiring and the parts, because it is asked for refreshes long after
  // the references given to the constructor may have ended.
  IndexFallback(std::shared_ptr<adapter::index::DB> index, const VaultWiring& w, const IndexParts& ix,
                std::shared_ptr<refresh::Ledger> ledger)
      : index_(std::move(index)), w_(w), ix_(ix), ledger_(std::move(ledger)) {}
  std::shared_ptr<port::vaultport::Refreshing> NewRefresh() const override {
    // The namespace is spelled out because the method's own name hides the builder's inside the
    // class. Each call builds a refresh with the cut of that moment, unforced, and hands on the
    // same ledger, so what one refresh notes there is there for the next.
    return editor::NewRefresh(*index_, w_, ix_, ledger_, false);
  }

 private:
  std::shared_ptr<adapter::index::DB> index_;
  VaultWiring w_;
  IndexParts ix_;
  std::shared_ptr<refresh::Ledger> ledger_;
};

}  // namespace

std::shared_ptr<follow::CurrentRefresh> NewCurrentRefresh(std::shared_ptr<adapter::index::DB> index,
                                                          const VaultWiring& w, const IndexParts& ix,
                                                          std::shared_ptr<refresh::Ledger> ledger) {
  // The index moves into the fallback, which then shares in owning it: the database stays open for
  // as long as the CurrentRefresh can still make refreshes.
  return std::make_shared<follow::CurrentRefresh>(
      std::make_unique<const IndexFallback>(std::move(index), w, ix, std::move(ledger)));
}

follow::VaultOpener NewVaultOpener(std::shared_ptr<adapter::index::DB> index, const VaultWiring& w,
                                   const IndexParts& ix, std::shared_ptr<refresh::Ledger> ledger) {
  // One buffered repository goes both to the refresh's ports and to the opener. They must be the
  // same object: whoever runs the opening can reach the refresh's pending note writes only through
  // opener.Buffered.
  auto buffered = std::make_shared<adapter::index::note::Buffered>(
      std::make_shared<adapter::index::note::Repository>(index->Notes()));
  refresh::Ports ports{w.readers, ix.vaults, buffered, ix.sources, ix.sources, w.clock};
  NoteCut cut = w.current_cut.Now();
  follow::VaultOpener opener;
  opener.watcher = w.watcher;
  // The scan makes its own note repository over the index, so its writes don't pass through the
  // buffer above.
  opener.scan = NewScan(*index, w, ix);
  opener.Buffered = buffered;
  opener.Refresh = std::make_shared<refresh::Refresh>(std::move(ports), std::move(cut.cut), std::move(ledger));
  // The link repairs moves left unfinished, over the opening's own refresh.
  usecase::note::MovePorts move;
  // From here on get() hands over bare pointers, which keep nothing alive: the wiring's and the
  // index's parts need another owner for as long as the repairs can run.
  move.readers = w.readers.get();
  move.writers = w.writers.get();
  move.links = ix.queries.get();
  move.link_reads = ix.link_reads.get();
  move.names = ix.queries.get();
  move.sources = ix.sources.get();
  // The closure holds its own share of the refresh instead of a reference to opener, which is
  // returned from this function and would leave such a reference dangling. Of the refresh's
  // outcome only the error is passed on, as the failure or success of the indexing step.
  move.index = [refreshing = opener.Refresh](const base::Context& c, const shared::note::domain::Vault& vault,
                                             const std::vector<std::string>& paths) {
    return base::ToResult(refreshing->Execute(c, vault, paths).Err);
  };
  move.now = w.clock;
  move.sync = w.sync_setting.get();
  // The writers serve twice, as the way to change files and as the journal of moves, so the
  // repairs read the journal through the same object that the wiring's writes use.
  move.journal = w.writers.get();
  opener.Repairs = std::make_shared<const usecase::note::ResumeRepairs>(std::move(move));
  return opener;
}

namespace {

// Rereads the settings file after a write, so that every watch hears of
// the change before the write answers.
// The theme use cases' warnings, told to whoever serves the themes.
class ToldWarnings final : public port::theme::ThemeWarnings {
 public:
  // An empty function is accepted; warnings are then dropped.
  explicit ToldWarnings(std::function<void(std::string_view)> tell) : tell_(std::move(tell)) {}
  void WarnTheme(std::string_view text) override {
    if (tell_) tell_(text);
  }

 private:
  const std::function<void(std::string_view)> tell_;
};

// The located settings file as the setting events read it: its values as
// the window lists them, failures to the background-failure handler.
class FileValues final : public internal::adapter::settingevents::FeedSource {
 public:
  // The use case is held by reference, so it must outlive this source. SettingsFile sees to that
  // by declaring values before source: members are destroyed in reverse order, source first.
  FileValues(Paths paths, const usecase::settings::ListSettingValues& values,
             std::function<void(const base::Error&)> report)
      : paths_(std::move(paths)), values_(values), report_(std::move(report)) {}
  base::Result<std::string> LocateFile() override {
    return adapter::settings::LocateFile(paths_.settings_path, paths_.registry_path);
  }
  base::Result<domain::settings::Values> ReadValues() override { return values_.Execute(); }
  // These come from the declared defaults and can't fail, where ReadValues goes to the file and
  // can.
  domain::settings::Values InitialValues() override { return values_.ListDefaults().values; }
  void ReportError(const base::Error& err) override {
    if (report_) report_(err);
  }

 private:
  const Paths paths_;
  const usecase::settings::ListSettingValues& values_;
  const std::function<void(const base::Error&)> report_;
};

}  // namespace

void OpenSettingsFile(SettingsFile& f, const Paths& paths, const Resources& resources, const VaultWiring& w) {
  namespace us = usecase::settings;
  namespace se = internal::adapter::settingevents;
  // The declaration is filled before anything else because the store and the port below are given
  // it and the closures point at it.
  f.app = AppDeclaration();
  // Without lent files the record makes a set of its own, shared with no other window.
  f.files = resources.settings_files ? resources.settings_files : std::make_shared<adapter::settings::Files>();
  // The application's declarations, and those of the enabled plugins when
  // the plugin host lends its registry.
  // The closures below live in the record's own parts, which stay put with
  // it, so they borrow the declaration.
  domain::settings::Declarations declared = [app = &f.app, registry = resources.plugins.connections.registry](
                                                std::string_view owner)
      -> std::optional<std::vector<domain::settings::Declared>> {
    if (owner == "app") return *app;
    if (registry != nullptr) return registry->GetPluginSettingDeclarations(std::string(owner));
    return std::nullopt;
  };
  f.store = std::make_unique<adapter::settings::Store>(adapter::settings::StoreOptions{
      .files = f.files.get(),
      .location = {.settings_path = paths.settings_path, .vault_list_path = paths.registry_path},
      .app = f.app,
      .declared = declared,
  });
  // The store must exist by now: the port borrows it, and the values and writes below reach the
  // file through this port.
  f.port = std::make_unique<adapter::settings::StorePort>(f.store.get(), f.app);
  f.check = std::make_unique<us::CheckSettings>(us::CheckSettings::Options{.codec = &f.codec, .declared = declared});
  // Each call builds a new stored file out of the declared defaults, so a caller may keep the
  // result without sharing it.
  auto defaults = [app = &f.app]() -> std::shared_ptr<const port::settings::Stored> {
    return std::make_shared<adapter::settings::StoredFile>(adapter::settings::DefaultFile(*app), *app);
  };
  auto app_declared = [app = &f.app] { return *app; };
  // The plugins' values too, so the window's settings stream tells of a
  // plugin setting changed (a connection row, a plugin switched on or off).
  std::function<std::vector<port::settings::PluginInfo>()> plugin_infos;
  // Without a registry plugin_infos stays an empty function. With one, the closure keeps a bare
  // pointer to it, so the registry must outlive the settings record.
  if (const auto* registry = resources.plugins.connections.registry; registry != nullptr) {
    plugin_infos = [registry, store = f.store.get(), codec = &f.codec] {
      // The off-by-default flag is taken from the manifests and joined to the listed plugins by
      // ID. An ID with no manifest entry gets false, which is what the map creates for a missing
      // key.
      std::map<std::string, bool> offByDefault;
      for (const auto& plugin : registry->GetPlugins()) offByDefault[plugin.Manifest.ID] = plugin.Manifest.IsOffByDefault;
      std::vector<port::settings::PluginInfo> out;
      for (const auto& listed : hostservices::ListSettingPlugins(*registry, *store, false)) {
        port::settings::PluginInfo info{.ID = listed.ID, .Name = listed.Name};
        info.IsOffByDefault = offByDefault[listed.ID];
        for (const auto& setting : listed.Settings) {
          info.Settings.push_back(us::ShowDeclared(*codec, setting.Declaration, setting.Declaration.Options));
        }
        out.push_back(std::move(info));
      }
      return out;
    };
  }
  f.values = std::make_unique<us::ListSettingValues>(us::ListSettingValues::Options{
      .codec = &f.codec, .file = f.port.get(), .defaults = defaults, .app = app_declared, .plugins = plugin_infos});
  f.events = resources.setting_events;
  // An Events of the window's own borrows the wiring's clock, which must therefore outlive it.
  if (!f.events) f.events = std::make_shared<se::Events>(se::EventsOptions{.clock = w.clock.get()});
  // Needs f.values, filled above, since the source reads through it; the feed in turn needs both
  // the events and this source.
  f.source = std::make_unique<FileValues>(paths, *f.values, NewErrorHandler(w.record, resources));
  f.feed = std::make_unique<se::Feed>(
      se::FeedOptions{.events = f.events.get(), .source = f.source.get(), .hub = w.hub.get()});
  // Last, because a write uses three parts made above: the check for the values, the port for the
  // file, and the feed to tell of the change.
  f.write = std::make_shared<us::WriteSettings>(f.check.get(), f.port.get(), f.feed.get());

}

std::shared_ptr<quorl::v1::quorlv1connect::ThemeServiceHandler> NewThemeService(
    ThemeParts& held, const SettingsFile& f, const usecase::theme::Catalog& catalog,
    base::Clock& clock, ThemeScales scales, std::function<void(std::string_view)> warnings) {
  namespace th = usecase::theme;
  // The scales, the store and the warnings are made before the use cases, which take bare pointers
  // to them.
  held.scales = std::make_unique<th::Scales>(scales.interface_scale, scales.text_scale);
  // Borrows the settings record's port, codec and writer, so OpenSettingsFile must have filled f,
  // and f must stay in place while the service is used.
  held.store = std::make_unique<usecase::settings::StoredAppearance>(f.port.get(), &f.codec, f.write.get());
  held.warnings = std::make_unique<ToldWarnings>(std::move(warnings));
  // Looks the allowed range up in the application's own declaration, so the theme use cases and
  // the settings file go by the same limits.
  const auto bounds = [&](std::string_view key) {
    const auto [low, high] = adapter::settings::GetAppBounds(f.app, key);
    return domain::theme::Bounds{low, high};
  };
  // The same store is the reader of GetThemes and the writer of WriteAppearance, so an appearance
  // written through one is read back from the same settings file by the other.
  auto* store = held.store.get();
  // The own themes' folder is the host's: only plugin themes are followed.
  held.get = std::make_unique<th::GetThemes>(th::GetThemes::Options{
      .catalog = &catalog,
      .reader = store,
      .warnings = held.warnings.get(),
      .scales = held.scales.get(),
      .interface_bounds = bounds("appearance.interfaceScale"),
      .text_bounds = bounds("appearance.textScale"),
  });
  held.read = std::make_unique<th::ReadTheme>(&catalog);
  held.write = std::make_unique<th::WriteAppearance>(th::WriteAppearance::Options{
      .catalog = &catalog, .writer = store, .warnings = held.warnings.get(), .scales = held.scales.get()});
  held.watch = std::make_unique<th::WatchThemes>(th::WatchThemes::Options{.catalog = &catalog, .clock = &clock});
  adapter::window::themesvc::ServiceParts service;
  // The service is returned as shared, but the use cases it points to belong to held; keeping the
  // service alive does not keep them, so held must outlive it.
  service.uses = {.list = held.get.get(), .sheets = held.read.get(), .appearance = held.write.get(),
                  .changes = held.watch.get()};
  service.clock = &clock;
  return std::make_shared<adapter::window::themesvc::Service>(std::move(service));
}

}  // namespace quorl::core::kernel::container::editor
