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

namespace {

// A granted turn of the run lock behind the queue port's turn.
class LeaseTurn final : public he::Turn {
 public:
  explicit LeaseTurn(std::shared_ptr<usecase::run::Lease> lease) : lease_(std::move(lease)) {}
  base::Signal WatchWaiting() override { return lease_->WatchWaiting(); }
  base::Signal WatchEnd() const override { return lease_->WatchEnd(); }
  void Release() override { lease_->Release(); }

 private:
  std::shared_ptr<usecase::run::Lease> lease_;
};

}  // namespace

base::Result<std::unique_ptr<he::Turn>> WindowWork::EnqueueWork(const base::Context& ctx, const std::string& pluginID,
                                                                bool userStarted,
                                                                const std::function<void()>& on_wait) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(ErrWorkClosed());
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
  return std::unique_ptr<he::Turn>(std::make_unique<LeaseTurn>(std::move(lease)));
}

void WindowWork::Close() {
  std::set<std::string> asked;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    asked = asked_;
  }
  for (const auto& id : asked) work_.ClearPlugin(id);
}

std::unique_ptr<UseCaseTexts> NewTexts(const TextParts& parts) {
  usecase::textversion::TextsPorts tp;
  tp.stores = parts.stores;
  tp.files = parts.files;
  tp.readers = parts.readers;
  tp.clock = parts.clock;
  usecase::textversion::VersionsPorts vp;
  vp.stores = parts.stores;
  vp.files = parts.files;
  vp.plugins = parts.plugins;
  vp.clock = parts.clock;
  return std::make_unique<UseCaseTexts>(std::make_shared<usecase::textversion::Versions>(vp),
                                        std::make_shared<usecase::textversion::Texts>(tp));
}

std::function<base::Result<std::shared_ptr<he::vault::MoveSignals>>(const base::Context&)> NewMoveWatch(
    internal::adapterlib::watchhub::Hub& hub, std::string index_path, base::Threads& relays) {
  return [&hub, &relays, db = std::filesystem::absolute(index_path)](
             const base::Context& ctx) -> base::Result<std::shared_ptr<he::vault::MoveSignals>> {
    platform::watch::EventQueue events(1024);
    auto stop = hub.Watch(db.parent_path().string(), false, events);
    if (!stop) return base::Fail(std::move(stop).error());
    auto signals = std::make_shared<he::vault::MoveSignals>(1);
    const bool started = relays.Go([ctx, events, stop = *stop, signals, name = db.filename().string()](
                                       const base::Context& closing) {
      auto [relay, end] = base::WithCancel(closing);
      base::DoneRegistration called = ctx.OnDone(end);
      for (;;) {
        auto event = events.Pop(relay);
        if (!event) break;
        if (std::filesystem::path(event->Path).filename().string().starts_with(name)) (void)signals->TryPush(true);
      }
      stop();
      signals->Close();
    });
    if (!started) {
      (*stop)();
      signals->Close();
    }
    return signals;
  };
}

RegistryLookups NewRegistryLookups(std::shared_ptr<internal::adapter::appstate::VaultRegistry> registry) {
  RegistryLookups out;
  out.list = [registry]() -> base::Result<std::vector<Vault>> {
    QUORL_ASSIGN_OR_RETURN(auto listed, registry->List());
    return std::vector<Vault>(listed.begin(), listed.end());
  };
  out.find = [registry](std::string_view text) -> base::Result<Vault> {
    QUORL_ASSIGN_OR_RETURN(auto found, registry->FindVault(text));
    if (!found) return base::Fail(base::Errorf("vault %q: %w", std::string(text), base::ErrNotExist()));
    return *found;
  };
  return out;
}

VaultAccess NewVaultAccess(VaultAccessParts parts) {
  he::vault::SessionFunctions& session = parts.session;
  if (!session.Vaults || !session.Find) {
    RegistryLookups lookups = NewRegistryLookups(parts.registry);
    if (!session.Vaults) session.Vaults = std::move(lookups.list);
    if (!session.Find) session.Find = std::move(lookups.find);
  }
  if (!session.IndexState) {
    session.IndexState = [state = usecase::notequery::GetIndexState(parts.indexed)](
                             const base::Context& ctx, const Vault& vault) -> base::Result<he::vault::IndexState> {
      QUORL_ASSIGN_OR_RETURN(auto got, state.Execute(ctx, vault));
      return he::vault::IndexState{static_cast<he::vault::IndexStatus>(static_cast<int>(got.Status)), got.Reason};
    };
  }
  if (!session.Moved && parts.hub) session.Moved = NewMoveWatch(*parts.hub, parts.index_path, *parts.relays);
  AccessPorts made = NewAccessPorts(parts.ports);
  return VaultAccess{he::vault::NewAccess(std::move(session), std::move(made.ports)), std::move(made.cacheError)};
}

AccessPorts NewAccessPorts(const VaultParts& parts) {
  AccessPorts out;
  he::vault::AccessPorts& ports = out.ports;
  ports.Files = std::make_shared<UseCaseFiles>(usecase::vaultfiles::HashFile(parts.readers, parts.writers),
                                               usecase::vaultfiles::ReadFile(parts.readers, parts.writers),
                                               usecase::vaultfiles::Read(parts.readers));
  ports.Writer = std::make_shared<UseCaseWriter>(usecase::vaultfiles::WriteFile(parts.writers, parts.updater),
                                                 usecase::vaultfiles::CreateFile(parts.writers, parts.updater),
                                                 usecase::vaultfiles::ScanFiles(parts.updater));
  ports.Stores = std::make_shared<FolderStores>();
  ports.Locks = std::make_shared<usecase::vaulthold::Locks>(parts.writers, parts.clock);
  auto caches = internal::adapter::appstate::PluginCaches::Open();
  if (caches) {
    ports.Cache = std::make_shared<internal::adapter::appstate::PluginCaches>(std::move(*caches));
  } else {
    out.cacheError = caches.error();
  }
  return out;
}

}  // namespace quorl::core::kernel::container::hostservices
