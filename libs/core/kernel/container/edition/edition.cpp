#include "core/kernel/container/edition/edition.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "base/threads.h"
#include "core/kernel/container/edition/services.h"
#include "core/kernel/container/editor/builders.h"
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

// Whether the index holds a vault, as the on-demand runs ask it.
class IndexHolds final : public indexing::VaultIndexed {
 public:
  explicit IndexHolds(nq::IsVaultIndexed query) : query_(std::move(query)) {}
  bool Execute(const base::Context& ctx, const Vault& vault) override { return query_.Execute(ctx, vault); }

 private:
  nq::IsVaultIndexed query_;
};

}  // namespace

// Everything the edition holds, in the order it is built; the members go in
// reverse, after CloseVaults and CloseIndex have stopped what runs.
struct Shell::Parts {
  editor::Config config;
  editor::Resources resources;
  ShellOptions options;
  base::Context program = base::Context::Background();
  std::shared_ptr<internal::adapter::appstate::VaultRegistry> registry;
  std::shared_ptr<adapter::index::DB> index;
  editor::VaultSearch vault_search;
  std::shared_ptr<usecase::tasks::Tasks> tasks = std::make_shared<usecase::tasks::Tasks>();
  std::shared_ptr<windowsvc::Window> window;
  // The vault the page's tab shows: the window's current vault and the one
  // plugin calls that name none work in.
  std::shared_ptr<shell::ShownVault> shown = std::make_shared<shell::ShownVault>();
  std::shared_ptr<indexing::Runs> runs = std::make_shared<indexing::Runs>();
  std::shared_ptr<indexing::Changes> changes = std::make_shared<indexing::Changes>();
  std::shared_ptr<follow::CurrentRefresh> current;
  std::unique_ptr<IndexHolds> holds;
  // The note changes and index lookups the plugins' vault service serves.
  std::unique_ptr<hostservices::UseCaseNotes> lent_notes;
  std::unique_ptr<hostservices::UseCaseLookups> lent_lookups;
  std::unique_ptr<ondemand::OpenVaults> vaults;
  // Its runs read through the opened vaults: it goes before them, waiting
  // for the runs.
  std::unique_ptr<indexing::EnsureIndexed> ensure;
  // The settings file and the theme service's appearance, once themes are
  // served; the service holds both by pointer, so they outlive it.
  editor::SettingsFile settings;
  editor::ThemeParts themes;
  shell::API api;
  // The relay of the index file's changes; ends with the program context.
  base::Threads relays;
  bool lent = false;
  std::once_flag vaults_closed;
  std::once_flag index_closed;
  base::Result<void> close_result = base::Ok();
  std::optional<base::Signal> share_idle;
};

namespace {

// The window record, the page's plugins and services, the vault list and
// link resolution in a named vault.
void BuildAPI(Shell::Parts& p, const editor::IndexParts& ix) {
  p.window = std::make_shared<windowsvc::Window>(windowsvc::WindowOptions{
      .name = p.options.Target,
      .tasks = window::NewTaskList(p.tasks),
      .vault = [shown = p.shown] {
        auto vault = shown->Get();
        return vault ? vault->ID.str() : std::string();
      }});
  p.api.Shown = p.shown;
  p.api.Runs = p.runs;
  p.api.Changes = p.changes;
  p.api.PluginServices = p.options.PluginServices;
  p.api.PluginDir = p.options.PluginDir;
  p.api.Pages = p.options.Pages;
  p.api.Restyle = window::NewRestyle();
  editor::RegistryLookups lookups = editor::NewRegistryLookups(p.registry);
  auto resolve = std::make_shared<nq::ResolveVaultLinks>(lookups.list, nq::ResolveLinks(ix.queries));
  const WindowParts parts{
      .frontends = std::make_shared<shell::FrontendPlugins>(p.options.FrontendIDs, p.options.PluginDir),
      .vaults = lookups.list,
      .resolve_links = [resolve](const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                 const std::string& from, const std::vector<std::string>& targets) {
        return resolve->Execute(ctx, vault, from, targets);
      },
      .shown = p.shown,
  };
  p.api.Services = editor::OpenWindow(parts, EditionServices(), p.window);
}

// Vaults opened on demand: the index-state question claims a run, the run
// opens the vault once, reads it and keeps it followed.
void BuildOnDemand(Shell::Parts& p, const editor::IndexParts& ix) {
  const editor::VaultWiring& w = p.vault_search.wiring;
  auto ledger = std::make_shared<usecase::vault::refresh::Ledger>();
  p.current = editor::NewCurrentRefresh(p.index, w, ix, ledger);
  const shell::API* api = &p.api;
  p.vaults = std::make_unique<ondemand::OpenVaults>(ondemand::OpenVaultsOptions{
      .opener = [index = p.index, w, ix, ledger] { return editor::NewVaultOpener(index, w, ix, ledger); },
      .label = p.options.Label,
      .record_vault = [api](const Vault& vault) { api->ReportVaultRead(vault); },
      .out = p.options.Out,
  });
  p.holds = std::make_unique<IndexHolds>(nq::IsVaultIndexed(ix.queries));
  p.ensure = std::make_unique<indexing::EnsureIndexed>(*p.runs, *p.holds, *p.tasks, *p.changes);
  p.api.Ensure = [ensure = p.ensure.get()](const base::Context& ctx, const Vault& vault) {
    return ensure->Execute(ctx, vault);
  };
  p.api.SetVaultIndexer(p.program, [vaults = p.vaults.get()](const base::Context& ctx, const Vault& vault) {
    return vaults->IndexVault(ctx, vault);
  });
}

// The plugins' vault access: every registered vault by name, and the one
// the page shows for calls that name none; the index state asks on demand,
// the move watch is the edition's fan-out, and writes wake no indexing
// worker (there is none).
void LendVaults(Shell::Parts& p, const editor::IndexParts& ix) {
  he::Lender* lender = p.resources.plugins.lender;
  if (lender == nullptr) return;
  const editor::VaultWiring& w = p.vault_search.wiring;
  editor::RegistryLookups lookups = editor::NewRegistryLookups(p.registry);
  he::vault::SessionFunctions session;
  session.Current = [shown = p.shown] { return shown->Get(); };
  session.Vaults = std::move(lookups.list);
  session.Find = std::move(lookups.find);
  const shell::API* api = &p.api;
  session.IndexState = [api](const base::Context& ctx, const Vault& vault) -> base::Result<he::vault::IndexState> {
    const auto state = api->EnsureIndexed(ctx, vault);
    return he::vault::IndexState{static_cast<he::vault::IndexStatus>(static_cast<int>(state.Status)), state.Reason};
  };
  session.Moved = [api](const base::Context& ctx) -> base::Result<std::shared_ptr<he::vault::MoveSignals>> {
    return api->WatchMoves(ctx);
  };
  follow::UpdateIndex update{[current = p.current] { return current->Get(); }};
  const shared::note::edit::IndexUpdater updater = [update](const base::Context& c, const Vault& vault,
                                                            const std::vector<std::string>& paths) {
    return update.Execute(c, vault, paths);
  };
  auto made = hostservices::NewAccessPorts({w.Readers, w.Writers, updater, w.Clock});
  if (made.cacheError && p.resources.ErrorHandler) p.resources.ErrorHandler(made.cacheError);
  // Lookups in the index of the call's vault (notes of a type, titles,
  // links) and note changes, as the editor lends them.
  const hostservices::NoteParts note_parts{w.Readers, w.Writers, ix.queries, ix.sources,
                                           updater,   p.index.get(), w.SyncSetting};
  p.lent_notes = std::make_unique<hostservices::UseCaseNotes>(note_parts);
  p.lent_lookups = std::make_unique<hostservices::UseCaseLookups>(note_parts, p.resources.plugins.takes_file);
  lender->Update([&](he::Lent& lent) {
    lent.Vault = he::vault::NewAccess(std::move(session), std::move(made.ports));
    lent.Notes = p.lent_notes.get();
    lent.Lookups = p.lent_lookups.get();
  });
  p.lent = true;
}

// Follows the index file and its write-ahead files, whoever writes them.
void FollowIndex(Shell::Parts& p) {
  const editor::VaultWiring& w = p.vault_search.wiring;
  base::Error failed;
  if (!w.Hub) {
    failed = base::NewError("no file watch serves this program");
  } else {
    auto watch = hostservices::NewMoveWatch(*w.Hub, w.IndexPath, p.relays);
    auto signals = watch(p.program);
    if (signals) {
      p.api.ReportChangesFrom(p.program, *signals);
      return;
    }
    failed = signals.error();
  }
  if (p.options.Inform) p.options.Inform(p.options.Label + ": the index is not being followed: " + failed.Message());
}

}  // namespace

Shell::Shell(std::unique_ptr<Parts> parts) : p_(std::move(parts)) {}

Shell::~Shell() {
  CloseVaults();
  (void)CloseIndex();
  // A plugin call still inside the share is over before its parts go.
  if (p_->share_idle) (void)p_->share_idle->Wait(base::Context::Background());
}

const shell::API& Shell::API() const { return p_->api; }

std::shared_ptr<shared::protocol::connect::HttpHandler> Shell::NewHandler(
    std::shared_ptr<shared::protocol::connect::HttpHandler> fallback) const {
  return p_->api.NewHandler(std::move(fallback));
}

windowsvc::Window& Shell::Window() const { return *p_->window; }

std::shared_ptr<usecase::tasks::Tasks> Shell::Tasks() const { return p_->tasks; }

adapter::index::DB& Shell::Index() const { return *p_->index; }

void Shell::ServeThemes(const usecase::theme::Catalog& catalog) {
  Parts& p = *p_;
  if (p.api.Themes) return;
  editor::OpenSettingsFile(p.settings, p.config.Paths, p.resources, p.vault_search.wiring);
  p.api.Themes = editor::NewThemeService(
      p.themes, p.settings, catalog, p.vault_search.wiring.Clock, editor::ThemeScales{},
      [inform = p.options.Inform](std::string_view text) {
        if (!text.empty() && inform) inform("themes: " + std::string(text));
      });
}

void Shell::CloseVaults() {
  std::call_once(p_->vaults_closed, [this] {
    Parts& p = *p_;
    if (p.lent) {
      p.share_idle = p.resources.plugins.lender->TakeBack([](he::Lent& lent) {
        lent.Vault.reset();
        lent.Notes = nullptr;
        lent.Lookups = nullptr;
      });
      p.lent = false;
      // Calls inside the share get a grace to finish before the vaults
      // close; one still running then meets closed vaults, never a part
      // that is gone (the destructor waits for it).
      auto [grace, stop] = base::WithTimeout(base::Context::Background(), kShareGrace);
      (void)p.share_idle->Wait(grace);
      stop();
    }
    p.vaults->CloseAndWait();
    // A run that met the closed vaults has recorded its failure by now or
    // soon; none outlives this.
    p.ensure->Wait();
    p.relays.Close();
  });
}

base::Result<void> Shell::CloseIndex() {
  std::call_once(p_->index_closed, [this] { p_->close_result = p_->index->Close(); });
  return p_->close_result;
}

base::Result<std::unique_ptr<Shell>> OpenShell(const base::Context& ctx, editor::Config config,
                                               editor::Resources resources, ShellOptions options) {
  auto p = std::make_unique<Shell::Parts>();
  p->config = std::move(config);
  p->resources = std::move(resources);
  p->options = std::move(options);
  p->program = ctx;
  QUORL_ASSIGN_OR_RETURN(p->registry, editor::OpenRegistry(p->config.Paths.RegistryPath));
  p->vault_search = editor::BuildVaultSearch(p->config, p->resources);
  const editor::VaultWiring& w = p->vault_search.wiring;
  // quorl writes this index too, and its commits never empty a cache of
  // this process: a plugin that heard of a move would be answered from
  // before it. Every lookup reads the file.
  QUORL_ASSIGN_OR_RETURN(p->index, editor::OpenIndexAt(ctx, w.IndexPath, w.Clock,
                                                       editor::NewRecordLog(w.IndexPath, p->resources),
                                                       {adapter::index::WithoutNoteCache()}));
  const editor::IndexParts ix = editor::NewIndexParts(*p->index);
  BuildAPI(*p, ix);
  BuildOnDemand(*p, ix);
  LendVaults(*p, ix);
  FollowIndex(*p);
  return std::make_unique<Shell>(std::move(p));
}

}  // namespace quorl::core::kernel::container::edition
