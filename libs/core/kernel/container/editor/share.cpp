// The editor window's share stage: what plugins are lent of the started
// window through the host endpoint, taken back before the window closes,
// and the search source's warm-up once a vault is shown.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/kernel/adapter/index/chunk/vectors.h"
#include "core/kernel/container/editor/stages.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/vectors/warm.h"

namespace quorl::core::kernel::container::editor {

namespace he = adapter::plugin::hostendpoint;

namespace {

// How long closing lets the plugin calls inside the share finish before it
// closes what they reach.
constexpr std::chrono::seconds kShareGrace{5};

// The vault the window session shows, for plugin calls that name none.
class SessionVault final : public port::plugincalls::DefaultVault {
 public:
  explicit SessionVault(std::shared_ptr<const usecase::windowsession::Runtime> runtime)
      : runtime_(std::move(runtime)) {}
  std::optional<Vault> GetDefaultVault() const override {
    Vault shown = runtime_->GetCurrentVault();
    if (shown.ID.empty()) return std::nullopt;
    return shown;
  }

 private:
  std::shared_ptr<const usecase::windowsession::Runtime> runtime_;
};

// Plugin writes wake the vault's indexing once one of them reached the
// vault, even with the index left behind; told hears of each wake (a
// test's watch, EditorOptions::written_wake).
class WakeOnWrites final : public port::plugincalls::WriteReports {
 public:
  WakeOnWrites(std::shared_ptr<usecase::indexing::Worker> worker,
               std::function<void(const shared::note::domain::VaultID&)> told)
      : worker_(std::move(worker)), told_(std::move(told)) {}
  void ReportWrites(const shared::note::domain::VaultID& id, const std::vector<base::Error>& errors) const override {
    for (const base::Error& err : errors) {
      if (!err || base::Is(err, domain::vault::ErrIndexOutdated())) {
        worker_->WakeWrittenVault(id);
        if (told_) told_(id);
        return;
      }
    }
  }

 private:
  std::shared_ptr<usecase::indexing::Worker> worker_;
  std::function<void(const shared::note::domain::VaultID&)> told_;
};

}  // namespace

ShareStage::~ShareStage() {
  (void)Close();
  // A plugin call still inside the share is over before its parts go.
  if (idle_) (void)idle_->Wait(base::Context::Background());
}

// Takes the share back: plugin calls from then on answer unavailable, and
// the calls already inside it are waited for, before anything they would
// reach closes. The plugins' turns end first, so that no turn a plugin keeps
// holds the close up.
base::Result<void> ShareStage::Close() {
  std::call_once(closed_, [this] {
    if (lent) {
      work->Close();
      idle_ = lender_->TakeBack([](he::Lent& lent) {
        lent.Vault.reset();
        lent.Window = nullptr;
        lent.VaultList = nullptr;
        lent.Logs = nullptr;
        lent.Texts.reset();
        lent.Work = nullptr;
        lent.Notes = nullptr;
        lent.Lookups = nullptr;
        lent.Search = nullptr;
        lent.WindowCalls = nullptr;
        lent.ModelCalls = nullptr;
        lent.RowLists = nullptr;
      });
      lent = false;
      // Calls inside the share get a grace to finish before what they reach
      // closes; one still running then meets a closed window, never a part
      // that is gone.
      auto [grace, stop] = base::WithTimeout(base::Context::Background(), kShareGrace);
      (void)idle_->Wait(grace);
      stop();
    }
    // A model call may stream for as long as its provider likes: past the
    // grace it ends canceled, so that its pass comes back.
    if (connections_) connections_->EndCalls();
    // The move watches plugins hold end here, before the index goes.
    move_relays.Close();
    warm_up.Close();
  });
  return base::Ok();
}

// Lends plugins the window's share of the host endpoint: the vault access
// over the vaults on the list, the shown one first, with the window's file
// use cases, locks, plugin stores and caches (its writes reach the index
// through the window's refresh); the window control and the vault list of
// the window session; the program log.
void LendShare(ShareStage& s, const Inputs& in, const StoreStage& store, const CoreStage& core,
               const IndexingStage& indexing, const SearchStage& search, const WindowStage& window) {
  he::Lender* lender = in.resources.plugins.lender;
  if (lender == nullptr) return;
  const VaultWiring& w = store.vault_search.wiring;
  const IndexParts& ix = store.ix;
  const NoteUses& uses = window.notes;
  const auto& source = indexing.search_source;
  hostservices::VaultAccess access = hostservices::NewVaultAccess({
      .session = {.shown = std::make_shared<const SessionVault>(core.runtime),
                  .writes = std::make_shared<const WakeOnWrites>(indexing.worker, in.options.written_wake)},
      .registry = store.registry,
      .indexed = ix.queries,
      .hub = w.hub.get(),
      .index_path = w.index_path,
      .relays = &s.move_relays,
      .ports = {w.readers, w.writers, uses.updater, w.clock},
  });
  // Without the cache folder the rest is still lent; the caches answer
  // unavailable.
  if (access.cache_error && in.resources.error_handler) in.resources.error_handler(access.cache_error);
  const window::PluginWindowing& windowing = window.plugin_windowing;
  usecase::run::Lock* run_lock = in.resources.plugins.run_lock;
  if (run_lock == nullptr) {
    s.own_run_lock = std::make_unique<usecase::run::Lock>();
    run_lock = s.own_run_lock.get();
  }
  s.work = std::make_unique<hostservices::WindowWork>(*run_lock, *core.tasks, in.resources.plugins.plugin_names);
  // The plugins' note changes and lookups go through the window's refresh
  // but under no write admission of the window's.
  const hostservices::NoteParts note_parts{w.readers, w.writers, ix.queries, ix.sources,
                                           uses.updater, store.index.get(), w.sync_setting};
  s.notes = std::make_unique<hostservices::UseCaseNotes>(note_parts);
  s.lookups = std::make_unique<hostservices::UseCaseLookups>(note_parts, in.resources.plugins.file_takers);
  s.text_search = std::make_unique<usecase::search::SearchText>(*search.text_finder);
  usecase::hostsearch::Parts search_parts{.Text = s.text_search.get()};
  if (source) {
    adapter::index::DB& db = *store.index;
    s.policy = std::make_unique<adapter::index::searchpolicy::Repository>(db.SearchFloors());
    s.queries = std::make_unique<usecase::vectors::EmbedQueries>(source);
    s.chunk_search = std::make_unique<adapter::index::chunk::Search>(db.ChunkSearch());
    s.best = std::make_unique<usecase::search::GetBestSimilarity>(*s.chunk_search);
    s.nearest = std::make_unique<usecase::search::FindNearest>(*s.chunk_search);
    s.progress = std::make_unique<adapter::index::chunk::Vectors>(db.ChunkVectors());
    s.stats = std::make_unique<usecase::search::Stats>(*s.progress, *w.clock);
    s.floors = std::make_unique<usecase::search::FloorPolicy>(s.policy.get(), source.get(), nullptr);
    search_parts = usecase::hostsearch::Parts{.Source = source.get(),
                                              .Queries = s.queries.get(),
                                              .Samples = s.policy.get(),
                                              .Best = s.best.get(),
                                              .Nearest = s.nearest.get(),
                                              .Progress = s.progress.get(),
                                              .Stats = s.stats.get(),
                                              .Floors = s.floors.get(),
                                              .Text = s.text_search.get()};
  }
  s.search = std::make_unique<usecase::hostsearch::Search>(search_parts);
  s.runs = std::make_unique<usecase::hostsearch::Runs>(search.runs.get());
  s.search_access = he::SearchAccess{s.search.get(), s.search.get(), s.search.get(), s.runs.get()};
  s.calls = std::make_shared<adapter::window::gate::Inflight>();
  lender->Update([&](he::Lent& lent) {
    lent.Vault = std::move(access.access);
    // The window stage and the store stage outlive the share.
    lent.Window = windowing.window.get();
    lent.VaultList = windowing.vaults.get();
    lent.Logs = w.log.record.get();
    // The window's own text versions: what plugins record is indexed and
    // found by the window's searches.
    lent.Texts = he::TextAccess{.puts = indexing.texts.versions.get(), .reads = indexing.texts.texts.get()};
    lent.Work = s.work.get();
    lent.Notes = s.notes.get();
    lent.Lookups = s.lookups.get();
    lent.Search = &s.search_access;
    lent.WindowCalls = s.calls;
    lent.ModelCalls = search.connections.get();
    lent.RowLists = search.connections.get();
  });
  s.lent = true;
}

// With the vault shown, the search source's plugin starts and loads its
// model in the background, so that the first search by meaning does not
// wait for both. Once per window: a failure here is the first search's to
// meet and report, as it would be without the warm-up.
void WarmSearchSource(ShareStage& s, const StoreStage& store, const CoreStage& core, const IndexingStage& indexing) {
  if (!indexing.search_source) return;
  const Vault shown = core.runtime->GetCurrentVault();
  if (shown.ID.empty()) return;
  auto warm = std::make_shared<const usecase::vectors::WarmSource>(
      indexing.search_source, std::make_shared<adapter::index::chunk::Vectors>(store.index->ChunkVectors()));
  s.warm_up.Go([warm, vault = shown.ID](const base::Context& ctx) { (void)warm->Execute(ctx, vault); });
}

}  // namespace quorl::core::kernel::container::editor
