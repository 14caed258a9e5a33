/*
 * Hands out turns on a window's work queue, relays index file changes as signals, and assembles
 * the ports through which plugins reach vaults. The queue's closed flag and its set of asking
 * plugins share one mutex, which is let go while a turn is waited for, so that a close can proceed
 * meanwhile. NewVaultAccess puts an IndexMoveWatch into the session if a hub is given and no watch
 * is set, then joins the session with the ports NewAccessPorts makes.
 */
#include "core/kernel/container/hostservices/hostservices.h"

#include <filesystem>

#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/notequery/filechanges.h"
#include "core/kernel/usecase/notequery/frontmatter.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/vaulthold/locks.h"
#include "core/kernel/usecase/vaultregistry/registry.h"

namespace quorl::core::kernel::container::hostservices {

QUORL_DEFINE_ERROR(ErrWorkClosed, kUnavailable, "this window's work queue is closed")

base::Result<std::shared_ptr<he::Turn>> WindowWork::EnqueueWork(const base::Context& ctx, const std::string& pluginID,
                                                                bool userStarted,
                                                                const std::function<void()>& on_wait) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(ErrWorkClosed());
    // Noted before the wait and under the same lock as the check, so a Close during the wait finds
    // this plugin in its copy and clears it.
    asked_.insert(pluginID);
  }
  QUORL_ASSIGN_OR_RETURN(auto lease, work_.EnqueueWork(ctx, pluginID, userStarted, on_wait));
  // A close while this waited may have cleared the plugin before the wait
  // was listed: the turn it got then goes straight back.
  std::lock_guard lock(mu_);
  if (closed_) {
    lease->Release();
    return base::Fail(ErrWorkClosed());
  }
  return std::shared_ptr<he::Turn>(std::move(lease));
}

void WindowWork::Close() {
  std::set<std::string> asked;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    asked = asked_;
  }
  // Works on the copy with mu_ free, so a call waking in EnqueueWork can take the lock and see
  // closed_.
  for (const auto& id : asked) work_.ClearPlugin(id);
}

// The path is made absolute because a bare name such as "index.db" has an empty parent path, and
// WatchMoves watches the parent folder.
IndexMoveWatch::IndexMoveWatch(internal::adapterlib::watchhub::Hub& hub, const std::string& index_path,
                               base::Threads& relays)
    : hub_(hub), relays_(relays), db_(std::filesystem::absolute(index_path)) {}

base::Result<std::shared_ptr<port::plugincalls::MoveSignals>> IndexMoveWatch::WatchMoves(
    const base::Context& ctx) const {
  platform::watch::EventQueue events(1024);
  auto watched = hub_.Watch(db_.parent_path().string(), false, events);
  if (!watched) return base::Fail(std::move(watched).error());
  // Shared by the relay and the way out when it cannot start; the relay's
  // function must be copyable.
  auto stop = std::make_shared<base::Hold>(std::move(*watched));
  // Holds one unread signal; a push that finds it full is dropped, so a burst of changes reaches a
  // slow reader as one.
  auto signals = std::make_shared<port::plugincalls::MoveSignals>(1);
  const bool started = relays_.Go([ctx, events, stop, signals, name = db_.filename().string()](
                                      const base::Context& closing) {
    auto [relay, end] = base::WithCancel(closing);
    // The relay context already ends with the relay threads; this ends it with the caller's
    // context too, and either one makes Pop give up.
    base::DoneRegistration called = ctx.OnDone(end);
    for (;;) {
      auto event = events.Pop(relay);
      if (!event) break;
      // Compares by prefix, so for "index.db" a change of "index.db-wal" counts as well, while
      // other files in the folder are passed over.
      if (std::filesystem::path(event->Path).filename().string().starts_with(name)) (void)signals->TryPush(true);
    }
    stop->Release();
    signals->Close();
  });
  // The function never ran, so its cleanup happens here; the caller gets signals that are already
  // closed, not an error.
  if (!started) {
    stop->Release();
    signals->Close();
  }
  return signals;
}

VaultAccess NewVaultAccess(VaultAccessParts parts) {
  he::vault::SessionPorts& session = parts.session;
  if (!session.listed) session.listed = parts.registry;
  if (!session.lookup) session.lookup = parts.registry;
  if (!session.indexed) session.indexed = std::make_shared<const usecase::notequery::GetIndexState>(parts.indexed);
  if (!session.moves && parts.hub) {
    session.moves = std::make_shared<const IndexMoveWatch>(*parts.hub, parts.index_path, *parts.relays);
  }
  AccessPorts made = NewAccessPorts(parts.ports);
  return VaultAccess{he::vault::NewAccess(std::move(session), std::move(made.ports)), std::move(made.cache_error)};
}

AccessPorts NewAccessPorts(const VaultParts& parts) {
  AccessPorts out;
  he::vault::AccessPorts& ports = out.ports;
  ports.files = std::make_shared<usecase::vaultfiles::ReadPluginFiles>(parts.readers, parts.writers);
  ports.writer = std::make_shared<usecase::vaultfiles::WritePluginFiles>(parts.writers, parts.writers, parts.updater);
  ports.stores = std::make_shared<FolderStores>();
  ports.locks = std::make_shared<usecase::vaulthold::Locks>(parts.writers, parts.clock);
  auto caches = internal::adapter::appstate::PluginCaches::Open();
  if (caches) {
    ports.cache = std::make_shared<internal::adapter::appstate::PluginCaches>(std::move(*caches));
  } else {
    // Failing to open the caches does not fail the whole: ports.cache stays null and the reason
    // travels beside the ports.
    out.cache_error = caches.error();
  }
  return out;
}

}  // namespace quorl::core::kernel::container::hostservices
