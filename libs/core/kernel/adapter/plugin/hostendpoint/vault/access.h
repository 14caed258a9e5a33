// The vault access of plugin calls: the ports through which the host vault
// service (and the store, text and search services) reach the host's use
// cases, bound to one vault by a session, and the choice of that vault from
// the call's "Quorl-Vault" header.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/index_state.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "core/kernel/port/pluginfiles/files.h"
#include "core/kernel/port/plugincalls/vault_session.h"
#include "core/kernel/port/vault/registry.h"
#include "shared/note/domain/note.h"
#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault {

using shared::note::domain::FileStat;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// "the host is showing no vault".
const base::Error& ErrNoVault();
// "unavailable": the host watches no index for moves, or lets plugins make
// no change to its vault list.
const base::Error& ErrUnavailable();

using port::plugincalls::MoveSignals;

using domain::plugin::IndexState;
using domain::plugin::IndexStatus;

struct Access;

// The file reads and writes plugins' calls reach.
using port::pluginfiles::FileContent;
using port::pluginfiles::FileRange;
using port::pluginfiles::FileReader;
using port::pluginfiles::FileStream;
using port::pluginfiles::FileWriter;
using port::pluginfiles::Written;

// One plugin's store in one vault: plain file names only.
struct StoreFile {
  std::string name;
  int64_t size = 0;
};

class PluginStore {
 public:
  virtual ~PluginStore() = default;
  virtual base::Result<std::vector<StoreFile>> List(const base::Context& ctx) const = 0;
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const = 0;
  virtual base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string_view bytes) const = 0;
  virtual base::Result<void> Append(const base::Context& ctx, std::string_view name, std::string_view bytes) const = 0;
  virtual base::Result<void> Delete(const base::Context& ctx, std::string_view name) const = 0;
  virtual base::Result<void> Rename(const base::Context& ctx, std::string_view from, std::string_view to) const = 0;
};

class StoreOpener {
 public:
  virtual ~StoreOpener() = default;
  // The plugin's store in the vault, opened to read or to change.
  virtual base::Result<std::shared_ptr<const PluginStore>> OpenStore(const Vault& vault, std::string_view plugin,
                                                                     bool writing) const = 0;
};

// Small per-plugin, per-vault blobs kept outside the vaults.
using CacheStore = port::plugincalls::CacheStore;

// Timed vault locks, one keeper for the host; a lease is its holder's alone.
using Locks = port::plugincalls::VaultLeases;

// Which vault an access works on, and the way to another one.
class Switch {
 public:
  virtual ~Switch() = default;
  virtual std::optional<Vault> GetVault() const = 0;
  virtual base::Result<std::vector<Vault>> GetVaults() const = 0;
  // A new access bound to the vault the text names.
  virtual base::Result<Access> With(std::string_view id) const = 0;
  virtual base::Result<IndexState> EnsureIndexed(const base::Context& ctx) const = 0;
  // Signals of the index database's changes until ctx ends (then closed).
  virtual base::Result<std::shared_ptr<MoveSignals>> WatchMoves(const base::Context& ctx) const = 0;
  // Hands the outcome of writes to the vault's indexing wake, if any.
  virtual void ReportWrites(const VaultID& vault, const std::vector<base::Error>& errors) const = 0;
};

// One record of ports bound to one vault. Never changed once built: a call
// that names another vault gets a new one. The ports are shared because a
// call keeps the access it loaded while the composition may lend a new set.
struct Access {
  std::shared_ptr<const vault::Switch> vault_switch;
  std::shared_ptr<const FileReader> files;
  std::shared_ptr<const FileWriter> writer;
  std::shared_ptr<vault::Locks> locks;  // shared by every narrowed copy
  std::shared_ptr<const StoreOpener> stores;
  std::shared_ptr<const CacheStore> cache;
};

// The ports an access lends besides its session; any may be empty.
struct AccessPorts {
  std::shared_ptr<const FileReader> files;
  std::shared_ptr<const FileWriter> writer;
  std::shared_ptr<vault::Locks> locks;
  std::shared_ptr<const StoreOpener> stores;
  std::shared_ptr<const CacheStore> cache;
};

// A vault list that only tells missing folders: it refuses every change as
// unavailable.
class List : public port::plugincalls::VaultList {
 public:
  base::Result<Vault> AddVault(const base::Context&, const std::string& root, const std::string& name) const override {
    (void)root, (void)name;
    return base::Fail(ErrUnavailable());
  }
  base::Result<Vault> RenameVault(const base::Context&, const std::string& id,
                                  const std::string& name) const override {
    (void)id, (void)name;
    return base::Fail(ErrUnavailable());
  }
  base::Result<void> RemoveVault(const base::Context&, const std::string& id) const override {
    (void)id;
    return base::Fail(ErrUnavailable());
  }
  base::Result<void> OpenVault(const base::Context&, const std::string& id) const override {
    (void)id;
    return base::Fail(ErrUnavailable());
  }
};

// What a session asks of the program; any may be null.
struct SessionPorts {
  // The vault calls that name none work on; null: none is shown.
  std::shared_ptr<const port::plugincalls::DefaultVault> shown;
  // Every vault a call may name; null: the shown one alone.
  std::shared_ptr<const port::vault::VaultList> listed;
  // The vault a header text names; null: the shown one by its identity.
  std::shared_ptr<const port::vault::VaultLookup> lookup;
  // Null: every vault counts as indexed.
  std::shared_ptr<const port::plugincalls::IndexStates> indexed;
  // Null: watching moves is unavailable.
  std::shared_ptr<const port::plugincalls::IndexMoves> moves;
  // Null: nobody hears of the writes.
  std::shared_ptr<const port::plugincalls::WriteReports> writes;
};

// The one vault a narrowed session works on.
class FixedVault final : public port::plugincalls::DefaultVault {
 public:
  explicit FixedVault(Vault vault) : vault_(std::move(vault)) {}
  std::optional<Vault> GetDefaultVault() const override { return vault_; }

 private:
  Vault vault_;
};

// An access over a session of these ports; narrowing it keeps them, with
// the shown vault fixed to the named one.
Access NewAccess(SessionPorts session, AccessPorts ports = {});

// The access of a call: as it is without a header or without an access
// (a header is then ignored), else narrowed to the vault the header names;
// an unknown vault is not found.
base::Result<std::optional<Access>> Select(const std::optional<Access>& access,
                                           const shared::protocol::connect::Headers& header);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::vault
