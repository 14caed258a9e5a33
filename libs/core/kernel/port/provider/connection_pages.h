// What the window's connection pages ask of the connection use cases: the
// types and the connections as the window shows them (never a secret), and
// creating, updating and deleting one, and a row field's options. The use
// cases implement these; the connection service takes them by reference.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/domain/modelcall/records.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::port::provider {

// How the window sees a connection.
struct ConnectionEntry {
  std::string ID;
  std::string TypeID;
  std::string Name;
  int64_t Revision = 0;
  domain::connection::Fields Fields;
  std::vector<std::string> SecretKeysSet;
  bool IsTypeAvailable = false;
  bool IsComplete = false;
  bool IsDetected = false;
  std::string Path;
  std::vector<domain::connection::Use> Uses;

  friend bool operator==(const ConnectionEntry&, const ConnectionEntry&) = default;
};

struct ConnectionTypes {
  std::vector<domain::connection::Type> Types;
  std::vector<::quorl::plugin::catalog::manifest::Operation> Operations;
};

struct CreateRequest {
  std::string TypeID;
  std::string Name;
  domain::connection::Fields Fields;
  domain::connection::Secrets Secrets;
};

struct UpdateRequest {
  std::string ID;
  int64_t Revision = 0;
  std::string Name;  // empty keeps the name
  domain::connection::Fields Fields;
  // A non-empty text sets, an empty one clears; a missing key keeps the
  // secret while the address stays.
  domain::connection::Secrets Secrets;
};

class ConnectionTypeListing {
 public:
  virtual ~ConnectionTypeListing() = default;
  virtual ConnectionTypes Execute() const = 0;
};

class ConnectionListing {
 public:
  virtual ~ConnectionListing() = default;
  virtual base::Result<std::vector<ConnectionEntry>> Execute(const base::Context& ctx) const = 0;
};

class ConnectionCreation {
 public:
  virtual ~ConnectionCreation() = default;
  virtual base::Result<ConnectionEntry> Execute(const base::Context& ctx, const CreateRequest& request) const = 0;
};

class ConnectionUpdate {
 public:
  virtual ~ConnectionUpdate() = default;
  // The entry, and a failure of refreshing the rows after the change (the
  // change stands).
  virtual base::Result<std::pair<ConnectionEntry, base::Error>> Execute(const base::Context& ctx,
                                                                        const UpdateRequest& request) const = 0;
};

class ConnectionDeletion {
 public:
  virtual ~ConnectionDeletion() = default;
  // The uses that lost their rows or relied on grants, and a failure of
  // removing the rows (the connection stays deleted).
  virtual base::Result<std::pair<std::vector<domain::connection::Use>, base::Error>> Execute(
      const base::Context& ctx, const std::string& id) const = 0;
};

class RowOptionRefresh {
 public:
  virtual ~RowOptionRefresh() = default;
  // Always from the provider, asked not to answer from its own cache.
  virtual base::Result<std::vector<domain::modelcall::Option>> RefreshOptions(
      const base::Context& ctx, const std::string& connection_id, const std::string& field,
      const std::map<std::string, std::string>& options, const std::vector<std::string>& operations) = 0;
};

}  // namespace quorl::core::kernel::port::provider
