// The program's own services behind the host endpoint's ports where a port
// needs more than one use case or adapter, or one made later: plugin stores
// and the work queue. A use case or adapter that implements its port itself
// (the plugin host's activation and tool catalog, the plugin file reads and
// writes, the vault locks, the caches, the log, the model files, the window,
// the vault list and the text versions) is lent as it is. The program and the tests' composition lend the same ones.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/threads.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "core/kernel/adapter/plugin/hostendpoint/tools.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/plugincalls/vault_session.h"
#include "core/kernel/port/plugindata/plugindata.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "core/kernel/usecase/run/run.h"

namespace quorl::core::kernel::container::hostservices {

namespace he = adapter::plugin::hostendpoint;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// "this window's work queue is closed": a turn asked of a closing window.
const base::Error& ErrWorkClosed();

// One window's plugin work queue behind the lent queue port, over the
// program's one run lock. Close ends every turn and wait it gave out and
// refuses new ones, so the window can take the queue back without waiting
// for a plugin to let go of its turn.
class WindowWork final : public he::WorkQueue {
 public:
  WindowWork(usecase::run::Lock& lock, usecase::tasks::TaskSink& tasks,
             const port::plugin::PluginNames* names = nullptr)
      : work_(lock, tasks, names) {}

  base::Result<std::shared_ptr<he::Turn>> EnqueueWork(const base::Context& ctx, const std::string& pluginID,
                                                      bool userStarted,
                                                      const std::function<void()>& on_wait) override;
  void ReportTask(const std::string& pluginID, const domain::plugin::Task& task) override {
    work_.ReportTask(pluginID, task);
  }
  void FinishTask(const std::string& pluginID, const std::string& taskID) override {
    work_.FinishTask(pluginID, taskID);
  }
  void ClearPlugin(const std::string& pluginID) override { work_.ClearPlugin(pluginID); }
  // Clears the work of every plugin that asked for a turn; later turns are
  // refused with ErrWorkClosed.
  void Close();

 private:
  usecase::run::PluginWork work_;
  std::mutex mu_;
  bool closed_ = false;
  std::set<std::string> asked_;  // every plugin that asked for a turn
};

// The plugin folders of the vaults' service areas behind the store port.
class FolderStores final : public he::vault::StoreOpener {
 public:
  base::Result<std::shared_ptr<const he::vault::PluginStore>> OpenStore(const Vault& vault, std::string_view plugin,
                                                                        bool writing) const override {
    if (writing) {
      auto folder = stores_.OpenWriter(vault, plugin);
      if (!folder) return base::Fail(std::move(folder).error());
      return std::shared_ptr<const he::vault::PluginStore>(std::make_shared<Store>(std::move(*folder)));
    }
    auto folder = stores_.Open(vault, plugin);
    if (!folder) return base::Fail(std::move(folder).error());
    return std::shared_ptr<const he::vault::PluginStore>(std::make_shared<Store>(std::move(*folder)));
  }

 private:
  using Folder = internal::adapter::filesystem::derivedfile::PluginFolder;
  class Store final : public he::vault::PluginStore {
   public:
    explicit Store(std::shared_ptr<const Folder> folder) : folder_(std::move(folder)) {}
    base::Result<std::vector<he::vault::StoreFile>> List(const base::Context& ctx) const override {
      auto listed = folder_->List(ctx);
      if (!listed) return base::Fail(std::move(listed).error());
      std::vector<he::vault::StoreFile> out;
      for (const auto& file : *listed) out.push_back({file.Name, file.Size});
      return out;
    }
    base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const override {
      return folder_->Read(ctx, name);
    }
    base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string_view bytes) const override {
      return folder_->Write(ctx, name, bytes);
    }
    base::Result<void> Append(const base::Context& ctx, std::string_view name, std::string_view bytes) const override {
      return folder_->Append(ctx, name, bytes);
    }
    base::Result<void> Delete(const base::Context& ctx, std::string_view name) const override {
      return folder_->Delete(ctx, name);
    }
    base::Result<void> Rename(const base::Context& ctx, std::string_view from, std::string_view to) const override {
      return folder_->Rename(ctx, from, to);
    }

   private:
    std::shared_ptr<const Folder> folder_;
  };
  internal::adapter::filesystem::derivedfile::PluginStores stores_;
};

// The move watch of plugin calls: the index database's folder through the
// shared watch hub, every change of the database or its companion files one
// signal. Each watch's relay runs on relays until its call ends or relays
// close, whichever comes first; hub and relays outlive the watch.
class IndexMoveWatch final : public port::plugincalls::IndexMoves {
 public:
  IndexMoveWatch(internal::adapterlib::watchhub::Hub& hub, const std::string& index_path, base::Threads& relays);
  base::Result<std::shared_ptr<port::plugincalls::MoveSignals>> WatchMoves(const base::Context& ctx) const override;

 private:
  internal::adapterlib::watchhub::Hub& hub_;
  base::Threads& relays_;
  std::filesystem::path db_;
};

// What the vault access's ports are made of.
struct VaultParts {
  std::shared_ptr<internal::adapter::filesystem::vaultreader::Readers> readers;
  std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> writers;
  // How writes reach the index.
  usecase::vaultfiles::IndexUpdater updater;
  std::shared_ptr<base::Clock> clock;  // the locks' clock; null: the system's
};
struct AccessPorts {
  he::vault::AccessPorts ports;
  // Why the plugin caches are not lent, if they are not.
  base::Error cache_error;
};
// Files, writes, stores, locks and caches over the parts.
AccessPorts NewAccessPorts(const VaultParts& parts);

// What the vault access plugins are lent is made of. Of session, the
// ports left null are filled in: the registry lists the vaults and finds
// the one a text names (a name, a folder or an identity), each vault's
// index state is the index's, and the move watch follows the index file
// through hub (none without one). The shown vault, the hearer of writes
// and any other choice are the program's (or the test's, with its
// recorder).
struct VaultAccessParts {
  he::vault::SessionPorts session;
  std::shared_ptr<internal::adapter::appstate::VaultRegistry> registry;
  std::shared_ptr<port::notequery::IndexedVaults> indexed;
  internal::adapterlib::watchhub::Hub* hub = nullptr;
  std::string index_path;
  base::Threads* relays = nullptr;  // the move watches' relays; required with a hub
  VaultParts ports;                 // the test's clock among them
};
struct VaultAccess {
  he::vault::Access access;
  // Why the plugin caches are not lent, if they are not.
  base::Error cache_error;
};
// The vault access over the parts, as the editor, the flashcards edition
// and the tests' composition lend it.
VaultAccess NewVaultAccess(VaultAccessParts parts);

}  // namespace quorl::core::kernel::container::hostservices
