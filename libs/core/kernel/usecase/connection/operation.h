// The connection use cases: what they share (the ports, listing stored and
// detected connections together, finding an available type, the entry the
// window shows, the uses of a connection) and the use cases themselves:
// listing, resolving and reading secrets for calls; creating, updating and
// deleting under one gate.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/port/keystore/key_store.h"
#include "core/kernel/port/provider/connection_changes.h"
#include "core/kernel/port/provider/connection_lookup.h"
#include "core/kernel/port/provider/connection_pages.h"
#include "core/kernel/port/provider/connection_types.h"
#include "core/kernel/port/provider/detections.h"
#include "core/kernel/port/provider/provider.h"
#include "core/kernel/usecase/connection/secrets.h"

namespace quorl::core::kernel::usecase::connection {

namespace dc = domain::connection;

// A change of the stored list, run while the settings file is locked.
using port::provider::ConnectionsChange;

// The connections in the settings file.
using Repository = port::provider::StoredConnections;

// The connection types of the installed plugins.
using Types = port::provider::DeclaredTypes;

// A plugin as far as connections care: who it is and what it may use.
struct PluginInfo {
  std::string ID;
  std::string Name;
  std::vector<std::string> Permissions;
};

// The rows in settings that use connections.
class Uses {
 public:
  virtual ~Uses() = default;
  virtual std::vector<PluginInfo> ListPlugins() = 0;
  virtual base::Result<std::vector<dc::Use>> ListUses(const base::Context& ctx, std::string_view id) = 0;
  virtual base::Result<void> Refresh(const base::Context& ctx, std::string_view id) = 0;
  virtual base::Result<void> RemoveRows(const base::Context& ctx, std::string_view id) = 0;
};

// Connections that provider plugins found on the machine.
using Detected = port::provider::Detections;

// The kept option lists of row fields.
class OptionLists {
 public:
  virtual ~OptionLists() = default;
  virtual void DropConnection(const std::string& plugin_id, const std::string& connection_id) = 0;
  virtual void RefreshConnection(const std::string& connection_id) = 0;
};

class RowSettings {
 public:
  virtual ~RowSettings() = default;
  virtual base::Result<dc::RowSetting> ReadRowSetting(const base::Context& ctx, const std::string& plugin_id,
                                                      const std::string& operation) = 0;
};

// How the window sees a connection.
using Entry = port::provider::ConnectionEntry;

// The shared dependencies. Absent detection, uses and option lists have
// stand-bys that do nothing; an absent key store means secrets cannot be
// stored.
struct Operation {
  Repository* repository = nullptr;
  Types* types = nullptr;
  port::keystore::KeyStore* keys = nullptr;
  Uses* uses = nullptr;
  Detected* detected = nullptr;
  OptionLists* lists = nullptr;
  // Serialises creating, updating and deleting; listing never takes it.
  std::shared_ptr<std::mutex> gate = std::make_shared<std::mutex>();

  base::Result<std::vector<dc::Connection>> ListConnections(const base::Context& ctx) const;
  std::vector<dc::Connection> ListDetectedConnections() const;
  base::Result<dc::Type> GetAvailableType(std::string_view type_id) const;
  base::Result<Entry> BuildEntry(const base::Context& ctx, const dc::Connection& connection) const;
  base::Result<std::vector<dc::Use>> ListUses(const base::Context& ctx, const dc::Connection& connection) const;
  std::vector<dc::Use> AddGrantUses(std::vector<dc::Use> uses, std::string_view type_id) const;
  std::vector<dc::Grant> ListGrants() const;
  // Detects the pending types' plugins first (30 s at most in all), then
  // lists every connection.
  base::Result<std::vector<dc::Connection>> ListConnectionsAfterDetection(const std::vector<std::string>& type_ids) const;
  SecretStore Secrets() const { return SecretStore(keys); }
};

// The first position of the id, or -1.
int GetIndex(const std::vector<dc::Connection>& connections, std::string_view id);

base::Error NewNotFoundError(std::string_view id);
base::Error NewNameTakenError(std::string_view name);
base::Error NewStaleRevisionError(std::string_view id);

// Grants of the plugins' "connections:use:<operation>" permissions.
std::vector<dc::Grant> ListGrants(const std::vector<PluginInfo>& plugins);

// ---- Reading ----

class List final : public port::provider::ConnectionListing {
 public:
  explicit List(Operation op) : op_(std::move(op)) {}
  base::Result<std::vector<Entry>> Execute(const base::Context& ctx) const override;

 private:
  Operation op_;
};

using TypeList = port::provider::ConnectionTypes;

class ListTypes final : public port::provider::ConnectionTypeListing {
 public:
  ListTypes(Operation op, port::provider::OperationTitles* titles) : op_(std::move(op)), titles_(titles) {}
  TypeList Execute() const override;

 private:
  Operation op_;
  port::provider::OperationTitles* titles_;
};

class ListRows final : public port::provider::ConnectionRows {
 public:
  ListRows(Operation op, RowSettings* settings) : op_(std::move(op)), settings_(settings) {}
  base::Result<std::vector<dc::Row>> Execute(const std::string& plugin_id,
                                             const std::string& operation) const override;

 private:
  std::vector<std::string> ListServingTypes(const std::string& operation) const;
  Operation op_;
  RowSettings* settings_;
};

using port::provider::GrantRevision;

class GetGrantRevision final : public port::provider::GrantRevisions {
 public:
  explicit GetGrantRevision(Operation op) : op_(std::move(op)) {}
  base::Result<GrantRevision> Execute(const std::string& plugin_id) const override;

 private:
  Operation op_;
};

class Resolve final : public port::provider::ConnectionResolver {
 public:
  explicit Resolve(Operation op) : op_(std::move(op)) {}
  base::Result<dc::Resolved> Execute(const std::string& id) const override;

 private:
  Operation op_;
};

// Resolves as resolving does, and holds a detected connection to what a
// typed one must pass: a detected connection is a plugin's answer, not the
// user's entry, so its address is checked before anything is sent. A
// refused one fails with StoppedError (kInvalidRequest): no other row
// stands in for an address nobody entered.
class ResolveChecked final : public port::provider::ConnectionResolver {
 public:
  explicit ResolveChecked(const port::provider::ConnectionResolver& resolve) : resolve_(resolve) {}
  base::Result<dc::Resolved> Execute(const std::string& id) const override;

 private:
  const port::provider::ConnectionResolver& resolve_;
};

class ReadSecrets final : public port::provider::ConnectionSecrets {
 public:
  explicit ReadSecrets(Operation op) : op_(std::move(op)) {}
  // The secrets stored for the resolved endpoint; ErrMissingSecret for a
  // required one without, ErrStaleRevision when the connection changed.
  base::Result<std::map<std::string, std::string>> Execute(const base::Context& ctx,
                                                           const dc::Resolved& resolved) const override;

 private:
  Operation op_;
};

// ---- Changing ----

using CreateRequest = port::provider::CreateRequest;

using UpdateRequest = port::provider::UpdateRequest;

class Create final : public port::provider::ConnectionCreation {
 public:
  Create(Operation op, std::function<base::Result<std::string>()> new_id)
      : op_(std::move(op)), new_id_(std::move(new_id)) {}
  base::Result<Entry> Execute(const base::Context& ctx, const CreateRequest& request) const override;

 private:
  Operation op_;
  std::function<base::Result<std::string>()> new_id_;
};

class Update final : public port::provider::ConnectionUpdate {
 public:
  explicit Update(Operation op) : op_(std::move(op)) {}
  // The entry, and a failure of refreshing the rows after the change (the
  // change stands).
  base::Result<std::pair<Entry, base::Error>> Execute(const base::Context& ctx,
                                                      const UpdateRequest& request) const override;

 private:
  Operation op_;
};

class Delete final : public port::provider::ConnectionDeletion {
 public:
  explicit Delete(Operation op) : op_(std::move(op)) {}
  // The uses that lost their rows or relied on grants, and a failure of
  // removing the rows (the connection stays deleted).
  base::Result<std::pair<std::vector<dc::Use>, base::Error>> Execute(const base::Context& ctx,
                                                                     const std::string& id) const override;

 private:
  Operation op_;
};

}  // namespace quorl::core::kernel::usecase::connection
