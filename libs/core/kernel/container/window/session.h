// The window session as the program builds it: the session's ports over the
// window core (pages, write admission, gate, task list, vault changes), the
// runner that starts a shown vault's watch and indexing session on the
// indexing worker, the worker's events into the window, and the use cases
// built over one runtime and one guard.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/window/windowsvc/window.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/windowsession/session.h"

namespace quorl::core::kernel::container::window {

namespace windowsession = usecase::windowsession;

// The session's ports over the window core.
std::shared_ptr<windowsession::Pages> NewPages(std::shared_ptr<adapter::window::windowsvc::Window> window);
std::shared_ptr<windowsession::Writes> NewWrites(std::shared_ptr<adapter::window::gate::Writes> writes);
std::shared_ptr<windowsession::Door> NewDoor(std::shared_ptr<adapter::window::gate::Gate> gate);
std::shared_ptr<windowsession::TaskList> NewSessionTasks(std::shared_ptr<adapter::window::windowsvc::Window> window);
// Publishes on the notices' vault-changes broadcaster, which must outlive it.
windowsession::Changes NewChanges(const adapter::window::notices::Notices& notices);

// A shown vault's scan and watch, started.
struct StartedPasses {
  usecase::indexing::ReadNotes Read;           // the first read, for the index session
  std::function<void(const base::Context&)> Run;  // the watch, until the context ends
  base::Error Unwatched;                       // why the vault is not watched; null when it is
  std::function<void()> Publish;               // may be empty: makes the vault's refresh current
  std::function<void()> Retire;                // may be empty: withdraws it again
};
// Starts a vault's scan and watch: changed gets every change found, failed
// each failure (a null error after a step that worked).
using VaultPasses = std::function<StartedPasses(const base::Context& ctx, const windowsession::Vault& vault,
                                                bool rebuild, usecase::vault::follow::ChangedFunc changed,
                                                usecase::vault::follow::ErrorHandler failed)>;
// The passes of the vault opener; the refresh of the shown vault becomes the
// current one while the vault is shown. current may be null.
VaultPasses NewVaultPasses(usecase::vault::follow::VaultOpener opener,
                           std::shared_ptr<usecase::vault::follow::CurrentRefresh> current);

struct RunnerParts {
  std::shared_ptr<usecase::indexing::Worker> worker;  // required
  VaultPasses passes;                                 // required
  std::shared_ptr<windowsession::Runtime> runtime;    // required
  std::shared_ptr<const windowsession::Diagnostics> diag;  // required
  windowsession::Changes changes;                     // may be empty
};
// Runs a shown vault's watch and indexing session on a context of their own.
std::shared_ptr<windowsession::VaultRunner> NewVaultRunner(RunnerParts parts);

// The indexing worker's events into the window: its tasks, the runtime's
// failure and ready flag, and diagnostics lines.
std::shared_ptr<usecase::indexing::Events> NewIndexEvents(std::shared_ptr<windowsession::Runtime> runtime,
                                                          std::shared_ptr<const windowsession::Diagnostics> diag);

struct SessionParts {
  std::shared_ptr<windowsession::Runtime> runtime;           // required
  std::shared_ptr<windowsession::VaultRunner> runner;        // required
  std::shared_ptr<const windowsession::Diagnostics> diag;    // required
  std::shared_ptr<windowsession::Pages> pages;               // required
  std::shared_ptr<windowsession::Writes> writes;             // required
  std::shared_ptr<windowsession::Door> door;                 // may be null
  windowsession::IdentityCheck identity;                     // may be empty
  windowsession::OpenRecord recorded;                        // may be empty
  windowsession::Changes changes;                            // may be empty
  windowsession::PluginVaultPath plugins;                    // may be empty
  std::function<windowsession::OpenTabs()> tabs;             // may be empty
  std::function<void(const windowsession::OpenTabs&)> show_tabs;  // may be empty
  windowsession::ModelFollow follow;                         // may be empty
  // The closers in order: the loopback file server, the search-source
  // binding, the index.
  std::vector<windowsession::CloseFunc> closers;
  base::Error embedder_error;  // why the window makes no vectors; null when it does
  bool is_rebuilding = false;  // the program was started to rebuild the index
  std::shared_ptr<base::Clock> clock;  // times the pages' flush; null: the machine's
};

// One window's session and its use cases.
struct WindowSession {
  std::shared_ptr<windowsession::Runtime> runtime;
  std::shared_ptr<windowsession::Guard> guard;
  std::shared_ptr<windowsession::Session> session;
  std::shared_ptr<windowsession::PageFlush> flush;
  std::shared_ptr<windowsession::ShowVault> show;
  // The switch plugins reach, inside their vault open.
  std::shared_ptr<windowsession::SwitchVault> switch_vault;
  std::shared_ptr<windowsession::UserSwitch> user;
  std::shared_ptr<windowsession::StartWindow> start;
  std::shared_ptr<windowsession::RebuildSession> rebuild;
  std::shared_ptr<windowsession::FlushPending> flush_pending;
  std::shared_ptr<windowsession::CloseWindow> close;
};
WindowSession NewWindowSession(SessionParts parts);

}  // namespace quorl::core::kernel::container::window
