// The window session as the program builds it: the runner that starts a shown vault's watch, indexing session, trigger loop
// and change-feed loop over the indexing worker and the index, the worker's
// events into the window, and the use cases built over one runtime and one
// guard.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/window/windowsvc/window.h"
#include "core/kernel/usecase/indexing/embedding.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/textversion/changes.h"
#include "core/kernel/usecase/windowsession/feed.h"
#include "core/kernel/usecase/windowsession/passes.h"
#include "core/kernel/usecase/windowsession/session.h"

namespace quorl::core::kernel::container::window {

namespace windowsession = usecase::windowsession;

// The vault's change feed in the index, for the change-feed loop.
struct FeedParts {
  std::shared_ptr<adapter::index::DB> index;               // required
  std::shared_ptr<const port::search::ContentTypes> types;  // required
  // Hears of the vault's files-changed event for the plugins; required,
  // and outlives the loops.
  port::plugin::PluginFileChanges* emit = nullptr;
  port::plugin::PluginChangeWatch* plugins = nullptr;  // may be null, else outlives the loops
  std::shared_ptr<base::Clock> clock;  // times the quiet; null: the machine's
  std::chrono::nanoseconds quiet = windowsession::kFeedQuiet;
};
windowsession::FeedEvents NewFeedEvents(FeedParts parts);

// The trigger loop's source over the index's frontmatter watch; open and
// plugins as in windowsession::TriggerSource.
windowsession::TriggerSource NewTriggerSource(std::shared_ptr<adapter::index::DB> index,
                                              std::shared_ptr<const port::window::TriggerOpening> open,
                                              port::plugin::PluginChangeWatch* plugins);

struct RunnerParts {
  std::shared_ptr<usecase::indexing::Worker> worker;  // required
  std::unique_ptr<windowsession::VaultPasses> passes;  // required
  std::shared_ptr<windowsession::Runtime> runtime;    // required
  std::shared_ptr<const windowsession::Diagnostics> diag;  // required
  // The pages' broadcasters; may be null, else outlives the runner.
  const port::window::PageNotices* notices = nullptr;
  std::shared_ptr<port::textversion::VersionChecks> texts;  // may be null: text versions are not checked
  windowsession::TriggerSource triggers;              // may be empty: no trigger loop
  std::optional<windowsession::FeedEvents> feed;      // none: no change-feed loop
  std::shared_ptr<const port::plugincalls::LogWriter> record;  // the host log; may be null
  std::optional<base::Context> closing;               // the program's: its end stops the vault's work
};
// Runs a shown vault's watch, indexing session, trigger loop and change-feed
// loop on a context of their own.
std::unique_ptr<windowsession::VaultRunner> NewVaultRunner(RunnerParts parts);

// The indexing worker's events into the window: its tasks, the runtime's
// failure and ready flag, diagnostics lines and, with record, log entries.
std::shared_ptr<usecase::indexing::Events> NewIndexEvents(std::shared_ptr<windowsession::Runtime> runtime,
                                                          std::shared_ptr<const windowsession::Diagnostics> diag,
                                                          std::shared_ptr<const port::plugincalls::LogWriter> record = nullptr);

// The borrowed parts outlive the window session.
struct SessionParts {
  std::shared_ptr<windowsession::Runtime> runtime;           // required
  std::unique_ptr<windowsession::VaultRunner> runner;        // required
  std::shared_ptr<const windowsession::Diagnostics> diag;    // required
  port::window::Pages* pages = nullptr;                      // required, borrowed
  port::window::Writes* writes = nullptr;                    // required, borrowed
  port::window::Door* door = nullptr;                        // may be null, else borrowed
  std::unique_ptr<const port::vault::IdentityCheck> identity;  // may be null
  // The vault list that hears of each vault opened; may be null.
  std::shared_ptr<port::vault::VaultRecorder> recorded;
  // The pages' broadcasters; may be null, else outlives the session.
  const port::window::PageNotices* notices = nullptr;
  // Hears of the shown vault's folder; null: no plugin runs, else it
  // outlives the session.
  port::plugin::PluginVaultFolder* plugins = nullptr;
  // The tabs shown again after a switch; either may be null, else borrowed.
  const port::window::OpenTabReports* tabs = nullptr;
  port::window::OpenTabsShowing* show_tabs = nullptr;
  const port::window::ModelFollowing* follow = nullptr;  // may be null, else borrowed
  // The model to follow when follow is null; may be null. Each new
  // description is recorded in the runtime and wakes model_wake; a changed
  // model restarts the shown vault's work.
  std::shared_ptr<windowsession::ModelSource> model;
  std::shared_ptr<port::indexing::IndexWake> model_wake;  // may be null
  // The closers in order: the loopback file server, the search-source
  // binding, the index.
  std::vector<port::window::WindowCloser*> closers;  // borrowed
  base::Error embedder_error;  // why the window makes no vectors; null when it does
  bool is_rebuilding = false;  // the program was started to rebuild the index
  std::shared_ptr<base::Clock> clock;  // times the pages' flush; null: the machine's
};

// One window's session and its use cases, each lending the ones before it
// by reference: declared in that order, they are destroyed in the reverse.
struct WindowSession {
  // Shared: the indexing worker's events and the plugins' view of the
  // window read it on their own threads.
  std::shared_ptr<windowsession::Runtime> runtime;
  // Shared with the rebuild, which the model's callback may keep.
  std::shared_ptr<windowsession::Guard> guard;
  std::shared_ptr<windowsession::Session> session;
  std::unique_ptr<windowsession::PageFlush> flush;
  std::unique_ptr<windowsession::ShowVault> show;
  // The switch plugins reach, inside their vault open.
  std::unique_ptr<windowsession::SwitchVault> switch_vault;
  std::unique_ptr<windowsession::UserSwitch> user;
  // Shared: the model source keeps the callback that runs it.
  std::shared_ptr<windowsession::RebuildSession> rebuild;
  std::unique_ptr<windowsession::FollowModel> follow;  // null unless a model was given
  std::unique_ptr<windowsession::StartWindow> start;
  std::unique_ptr<windowsession::FlushPending> flush_pending;
  std::unique_ptr<windowsession::CloseWindow> close;
};
WindowSession NewWindowSession(SessionParts parts);

}  // namespace quorl::core::kernel::container::window
