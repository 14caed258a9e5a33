/*
 * Wires the window's parts together, passing on what it is given by move, by shared pointer or as
 * a borrowed pointer. The feed events and the trigger source go into the runner's parts, the
 * finished runner goes into the session's parts, and NewWindowSession builds the use cases around
 * it. The index events, the runner and the session each take a runtime, and they see one another's
 * state only when the caller gives them the same one.
 */
#include "core/kernel/container/window/session.h"

#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quorl::core::kernel::container::window {

namespace {

using shared::note::domain::VaultID;
using windowsession::Vault;

// Lets the trigger loop watch frontmatter through a port, and shares ownership of the index's
// change source so that it lives as long as this adapter.
class IndexFrontmatter final : public port::window::FrontmatterWatch {
 public:
  explicit IndexFrontmatter(std::shared_ptr<adapter::index::note::FrontmatterChanges> changes)
      : changes_(std::move(changes)) {}
  base::Listening WatchFrontmatter(const VaultID& vault,
                                   std::function<void(const std::vector<std::string>&)> changed) const override {
    // The wrapper bridges two signatures: the index hands over a vector by value, while the port's
    // callback takes a const reference.
    return changes_->Watch(vault, [changed = std::move(changed)](std::vector<std::string> paths) { changed(paths); });
  }

 private:
  std::shared_ptr<adapter::index::note::FrontmatterChanges> changes_;
};

}  // namespace

windowsession::FeedEvents NewFeedEvents(FeedParts parts) {
  windowsession::FeedEvents e;
  // Each loop keeps the index open while it runs.
  e.Feed = std::move(parts.index);
  e.WatchPlugins = parts.plugins;
  e.Types = std::move(parts.types);
  e.Emit = parts.emit;
  e.Quiet = parts.quiet;
  e.Clock = std::move(parts.clock);
  return e;
}

windowsession::TriggerSource NewTriggerSource(std::shared_ptr<adapter::index::DB> index,
                                              std::shared_ptr<const port::window::TriggerOpening> open,
                                              port::plugin::PluginChangeWatch* plugins) {
  windowsession::TriggerSource source{.Open = std::move(open), .Watch = plugins};
  // Without an index the source has no frontmatter watch, but still carries the opening and the
  // plugin watch.
  if (index) source.WatchFrontmatter = std::make_shared<IndexFrontmatter>(index->FrontmatterChanges());
  return source;
}

std::unique_ptr<windowsession::VaultRunner> NewVaultRunner(RunnerParts parts) {
  // The worker serves twice, as the source of indexing sessions and inside the change reporter, so
  // it is copied; parts with a single user are moved.
  windowsession::PassRunnerParts p{
      .runtime = parts.runtime,
      .diag = parts.diag,
      .closing = std::move(parts.closing),
      .sessions = parts.worker,
      .reporter = std::make_unique<const windowsession::ChangeReporter>(parts.notices, parts.worker,
                                                                        std::move(parts.texts), parts.diag),
      .passes = std::move(parts.passes),
      .triggers = std::move(parts.triggers),
      .feed = std::move(parts.feed),
      .report = windowsession::NewVaultReport(std::move(parts.record)),
  };
  return std::make_unique<windowsession::PassRunner>(std::move(p));
}

std::shared_ptr<usecase::indexing::Events> NewIndexEvents(std::shared_ptr<windowsession::Runtime> runtime,
                                                          std::shared_ptr<const windowsession::Diagnostics> diag,
                                                          std::shared_ptr<const port::plugincalls::LogWriter> record) {
  return std::make_shared<windowsession::IndexEvents>(std::move(runtime), std::move(diag), std::move(record));
}

// The order of the steps matters: each use case takes references to objects made before it. These
// live on the heap, so the references stay valid when the struct is moved to the caller.
WindowSession NewWindowSession(SessionParts parts) {
  WindowSession w;
  w.runtime = parts.runtime;
  w.guard = std::make_shared<windowsession::Guard>();
  // The diagnostics and the embedder error are copied, not moved, because StartWindow needs them
  // again below.
  w.session = std::make_shared<windowsession::Session>(parts.runtime, std::move(parts.runner), parts.recorded,
                                                       parts.diag, parts.embedder_error);
  // Both pointers are dereferenced unchecked, so neither may be null.
  w.flush = std::make_unique<windowsession::PageFlush>(*parts.pages, *parts.writes);
  w.show = std::make_unique<windowsession::ShowVault>(*w.guard, std::move(parts.identity), *w.flush, parts.notices,
                                                      *w.session, parts.clock);
  w.switch_vault = std::make_unique<windowsession::SwitchVault>(*w.show, parts.plugins, parts.tabs, parts.show_tabs);
  w.user = std::make_unique<windowsession::UserSwitch>(*w.switch_vault);
  w.rebuild = std::make_shared<windowsession::RebuildSession>(w.guard, w.session);
  const port::window::ModelFollowing* follow = parts.follow;
  // A follower given by the caller wins, and the model is then ignored. With neither, follow stays
  // null and StartWindow receives null.
  if (!follow && parts.model) {
    w.follow = std::make_unique<windowsession::FollowModel>(parts.model, parts.model_wake, parts.runtime, w.rebuild);
    follow = w.follow.get();
  }
  w.start = std::make_unique<windowsession::StartWindow>(parts.diag, parts.embedder_error, follow, *w.session,
                                                         parts.is_rebuilding);
  w.flush_pending = std::make_unique<windowsession::FlushPending>(*w.guard, *w.flush);
  w.close = std::make_unique<windowsession::CloseWindow>(parts.door, std::move(parts.closers), *w.session);
  return w;
}

}  // namespace quorl::core::kernel::container::window
