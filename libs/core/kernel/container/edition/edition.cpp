#include "core/kernel/container/edition/edition.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "base/threads.h"
#include "core/kernel/container/edition/services.h"
#include "core/kernel/container/editor/builders.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editor/stage.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/container/hostservices/notes.h"
#include "core/kernel/container/window/window.h"
#include "core/kernel/usecase/indexing/ondemand.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/notequery/vaultlinks.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/vault/ondemand/ondemand.h"
#include "core/kernel/usecase/vault/refresh/refresh.h"

namespace quorl::core::kernel::container::edition {

namespace he = adapter::plugin::hostendpoint;
namespace shell = adapter::window::shell;
namespace windowsvc = adapter::window::windowsvc;
namespace follow = usecase::vault::follow;
namespace indexing = usecase::indexing;
namespace nq = usecase::notequery;
namespace ondemand = usecase::vault::ondemand;
using shared::note::domain::Vault;

namespace {

// How long closing lets the plugin calls inside the share finish before the
// vaults they reach close.
constexpr std::chrono::seconds kShareGrace{5};

}  // namespace

// The edition in stages, as the editor's window is: what it was opened with
// and its records (nothing there runs); the follower of the index file; the
// vaults opened on demand; and what plugins are lent. Closing closes them in
// the reverse order they started, so the share is taken back before the
// vaults close and the follower stops last; the members go in reverse too.

// The records the later stages report into: the vault list over the lent
// index, the window record with its task list, the vault the page shows,
// the runs and changes the page and the plugins hear of, and the page's API
// with the theme service's parts.
struct Records final : editor::Stage {
  std::shared_ptr<internal::adapter::appstate::VaultRegistry> registry;
  // The lent index, without a share of it: the builders' closures hold it
  // by shared_ptr, and the owner keeps it past the edition.
  std::shared_ptr<adapter::index::DB> index;
  editor::VaultSearch vault_search;
  editor::IndexParts ix;
  std::shared_ptr<usecase::tasks::Tasks> tasks = std::make_shared<usecase::tasks::Tasks>();
  std::shared_ptr<windowsvc::Window> window;
  // The vault the page's tab shows: the window's current vault and the one
  // plugin calls that name none work in.
  std::shared_ptr<shell::ShownVault> shown = std::make_shared<shell::ShownVault>();
  std::shared_ptr<indexing::Runs> runs = std::make_shared<indexing::Runs>();
  std::shared_ptr<indexing::Changes> changes = std::make_shared<indexing::Changes>();
  // The settings file and the theme service's appearance, once themes are
  // served; the service holds both by pointer, so they outlive it.
  editor::SettingsFile settings;
  editor::ThemeParts themes;
  shell::API api;
};

// The relay of the index file's changes to the page and the plugins' move
// watches; it ends with the program context, or at Close.
class FollowStage final : public editor::Stage {
 public:
  ~FollowStage() override { (void)Close(); }
  base::Result<void> Close() override {
    relays.Close();
    return base::Ok();
  }

  base::Threads relays;
};

// Vaults opened on demand and the runs that read them. Closing stops every
// follow loop and waits for the reads and runs in progress.
class OnDemandStage final : public editor::Stage {
 public:
  ~OnDemandStage() override { (void)Close(); }
  base::Result<void> Close() override {
    std::call_once(closed_, [this] {
      // A vault shown from now on starts nothing.
      shown->Close();
      vaults->CloseAndWait();
      // A run that met the closed vaults has recorded its failure by now or
      // soon; none outlives this.
      ensure->Wait();
    });
    return base::Ok();
  }

  std::shared_ptr<follow::CurrentRefresh> current;
  std::unique_ptr<nq::IsVaultIndexed> holds;
  std::unique_ptr<ondemand::OpenVaults> vaults;
  // Its runs read through the opened vaults: it goes before them, waiting
  // for the runs.
  std::unique_ptr<indexing::EnsureIndexed> ensure;
  // What a vault the page shows starts: its run and the tab's plugins.
  // Shared with the page's hook, which may outlive the stage.
  std::shared_ptr<base::Threads> shown = std::make_shared<base::Threads>();

 private:
  std::once_flag closed_;
};

// The plugins' vault access with the note changes and index lookups it
// serves. Closing takes the share back and lets the calls inside it finish
// for a grace; one still running then meets closed vaults, never a part
// that is gone: the destructor waits for it.
class ShareStage final : public editor::Stage {
 public:
  explicit ShareStage(he::Lender* lender) : lender_(lender) {}
  ~ShareStage() override {
    (void)Close();
    if (idle_) (void)idle_->Wait(base::Context::Background());
  }
  base::Result<void> Close() override {
    std::call_once(closed_, [this] {
      if (!lent) return;
      idle_ = lender_->TakeBack([](he::Lent& held) {
        held.Vault.reset();
        held.Notes = nullptr;
        held.Lookups = nullptr;
      });
      auto [grace, stop] = base::WithTimeout(base::Context::Background(), kShareGrace);
      (void)idle_->Wait(grace);
      stop();
    });
    return base::Ok();
  }

  std::unique_ptr<hostservices::UseCaseNotes> notes;
  std::unique_ptr<hostservices::UseCaseLookups> lookups;
  // Set once the share is lent.
  bool lent = false;

 private:
  he::Lender* lender_;
  std::once_flag closed_;
  // Fires once no plugin call is inside the share taken back.
  std::optional<base::Signal> idle_;
};

struct Shell::Parts {
  editor::Config config;
  editor::Resources resources;
  ShellOptions options;
  base::Context program = base::Context::Background();
  std::unique_ptr<Records> records;
  std::unique_ptr<FollowStage> follow;
  std::unique_ptr<OnDemandStage> on_demand;
  std::unique_ptr<ShareStage> share;
  editor::StartedStages started;
  std::once_flag closed;
};

namespace {

// The window record, the page's plugins and services, the vault list and
// link resolution in a named vault.
void BuildAPI(Records& r, const ShellOptions& options) {
  r.window = window::NewWindow(options.target, r.tasks, r.shown);
  r.api.Shown = r.shown;
  r.api.Runs = r.runs;
  r.api.Changes = r.changes;
  r.api.PluginServices = options.plugin_services;
  r.api.PluginDir = options.plugin_dir;
  r.api.Pages = options.pages;
  r.api.Restyle = &window::AppearanceRestyler();
  const WindowParts parts{
      .frontends = std::make_shared<shell::FrontendPlugins>(options.frontend_ids, options.plugin_dir),
      .vaults = r.registry,
      .resolve_links = std::make_shared<nq::ResolveVaultLinks>(r.registry, nq::ResolveLinks(r.ix.queries)),
      .shown = r.shown,
  };
  r.api.Services = editor::OpenWindow(parts, EditionServices(), r.window);
}

// Follows the index file and its write-ahead files, whoever writes them.
void FollowIndex(FollowStage& f, const Shell::Parts& p, Records& r) {
  const editor::VaultWiring& w = r.vault_search.wiring;
  base::Error failed;
  if (!w.hub) {
    failed = base::NewError("no file watch serves this program");
  } else {
    const hostservices::IndexMoveWatch watch(*w.hub, w.index_path, f.relays);
    auto signals = watch.WatchMoves(p.program);
    if (signals) {
      r.api.ReportChangesFrom(p.program, *signals);
      return;
    }
    failed = signals.error();
  }
  if (p.options.inform) p.options.inform(p.options.label + ": the index is not being followed: " + failed.Message());
}

// Vaults opened on demand: the index-state question claims a run, the run
// opens the vault once, reads it and keeps it followed.
void BuildOnDemand(OnDemandStage& d, const Shell::Parts& p, Records& r) {
  const editor::VaultWiring& w = r.vault_search.wiring;
  const editor::IndexParts& ix = r.ix;
  auto ledger = std::make_shared<usecase::vault::refresh::Ledger>();
  d.current = editor::NewCurrentRefresh(r.index, w, ix, ledger);
  const shell::API* api = &r.api;
  d.vaults = std::make_unique<ondemand::OpenVaults>(ondemand::OpenVaultsOptions{
      .opener = [index = r.index, w, ix, ledger] { return editor::NewVaultOpener(index, w, ix, ledger); },
      .label = p.options.label,
      .reads = api,
      .out = p.options.out,
  });
  d.holds = std::make_unique<nq::IsVaultIndexed>(ix.queries);
  d.ensure = std::make_unique<indexing::EnsureIndexed>(*r.runs, *d.holds, *r.tasks, *r.changes);
  r.api.Ensure = d.ensure.get();
  r.api.SetVaultIndexer(p.program, d.vaults.get());
  // A vault chosen in the page opens in a plugin's tab, whose first calls
  // start its plugin and ask for the vault's index state: both begin as
  // the vault is shown instead, while the tab's frame still loads. The
  // program's end ends them.
  r.shown->WhenShown([api, threads = d.shown, program = p.program, start = p.options.start_tab_plugins](const Vault& vault) {
    (void)threads->Go([api, program, start, vault](const base::Context&) {
      if (program.Done()) return;
      (void)api->EnsureIndexed(program, vault);
      if (start) start(program);
    });
  });
}

// The plugins' vault access: every registered vault by name, and the one
// the page shows for calls that name none; the index state asks on demand,
// the move watch is the edition's fan-out, and writes wake no indexing
// worker (there is none).
void LendVaults(ShareStage& s, const Shell::Parts& p, const Records& r, const OnDemandStage& d) {
  he::Lender* lender = p.resources.plugins.lender;
  if (lender == nullptr) return;
  const editor::VaultWiring& w = r.vault_search.wiring;
  const editor::IndexParts& ix = r.ix;
  // The API answers the index state on demand and watches moves through
  // its fan-out; it outlives the share.
  const std::shared_ptr<const shell::API> api(std::shared_ptr<void>(), &r.api);
  follow::UpdateIndex update{[current = d.current] { return current->Get(); }};
  const shared::note::edit::IndexUpdater updater = [update](const base::Context& c, const Vault& vault,
                                                            const std::vector<std::string>& paths) {
    return update.Execute(c, vault, paths);
  };
  hostservices::VaultAccess access = hostservices::NewVaultAccess({
      .session = {.shown = r.shown, .indexed = api, .moves = api},
      .registry = r.registry,
      .ports = {w.readers, w.writers, updater, w.clock},
  });
  if (access.cache_error && p.resources.error_handler) p.resources.error_handler(access.cache_error);
  // Lookups in the index of the call's vault (notes of a type, titles,
  // links) and note changes, as the editor lends them.
  const hostservices::NoteParts note_parts{w.readers, w.writers, ix.queries, ix.sources,
                                           updater,   r.index.get(), w.sync_setting};
  s.notes = std::make_unique<hostservices::UseCaseNotes>(note_parts);
  s.lookups = std::make_unique<hostservices::UseCaseLookups>(note_parts, p.resources.plugins.file_takers);
  lender->Update([&](he::Lent& lent) {
    lent.Vault = std::move(access.access);
    lent.Notes = s.notes.get();
    lent.Lookups = s.lookups.get();
  });
  s.lent = true;
}

}  // namespace

Shell::Shell(std::unique_ptr<Parts> parts) : p_(std::move(parts)) {}

// The stages then go in reverse, the share's waiting for a plugin call
// still inside.
Shell::~Shell() { CloseVaults(); }

const shell::API& Shell::API() const { return p_->records->api; }

std::shared_ptr<shared::protocol::connect::HttpHandler> Shell::NewHandler(
    std::shared_ptr<shared::protocol::connect::HttpHandler> fallback) const {
  return p_->records->api.NewHandler(std::move(fallback));
}

windowsvc::Window& Shell::Window() const { return *p_->records->window; }

std::shared_ptr<usecase::tasks::Tasks> Shell::Tasks() const { return p_->records->tasks; }

adapter::index::DB& Shell::Index() const { return *p_->records->index; }

void Shell::ServeThemes(const usecase::theme::Catalog& catalog) {
  Parts& p = *p_;
  Records& r = *p.records;
  if (r.api.Themes) return;
  editor::OpenSettingsFile(r.settings, p.config.paths, p.resources, r.vault_search.wiring);
  r.api.Themes = editor::NewThemeService(
      r.themes, r.settings, catalog, *r.vault_search.wiring.clock, editor::ThemeScales{},
      [inform = p.options.inform](std::string_view text) {
        if (!text.empty() && inform) inform("themes: " + std::string(text));
      });
}

void Shell::CloseVaults() {
  std::call_once(p_->closed, [this] { (void)p_->started.Close(); });
}

base::Result<std::shared_ptr<adapter::index::DB>> OpenEditionIndex(const base::Context& ctx,
                                                                   const editor::Config& config,
                                                                   const editor::Resources& resources) {
  // quorl writes this index too, and its commits never empty a cache of
  // this process: a plugin that heard of a move would be answered from
  // before it. Every lookup reads the file.
  return editor::OpenIndex(ctx, config, resources, {.cache_notes = false});
}

base::Result<std::unique_ptr<Shell>> OpenShell(const base::Context& ctx, adapter::index::DB& index,
                                               editor::Config config, editor::Resources resources,
                                               ShellOptions options) {
  auto p = std::make_unique<Shell::Parts>();
  p->config = std::move(config);
  p->resources = std::move(resources);
  p->options = std::move(options);
  p->program = ctx;
  Records& r = p->started.Start(p->records);
  QUORL_ASSIGN_OR_RETURN(r.registry, editor::OpenRegistry(p->config.paths.registry_path));
  r.vault_search = editor::BuildVaultSearch(p->config, p->resources);
  r.index = std::shared_ptr<adapter::index::DB>(std::shared_ptr<void>(), &index);
  r.ix = editor::NewIndexParts(index);
  BuildAPI(r, p->options);
  FollowIndex(p->started.Start(p->follow), *p, r);
  OnDemandStage& on_demand = p->started.Start(p->on_demand);
  BuildOnDemand(on_demand, *p, r);
  LendVaults(p->started.Start(p->share, p->resources.plugins.lender), *p, r, on_demand);
  return std::make_unique<Shell>(std::move(p));
}

}  // namespace quorl::core::kernel::container::edition
