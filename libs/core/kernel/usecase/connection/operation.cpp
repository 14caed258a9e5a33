/*
 * Joins stored and detected connections into one list and answers reads from it: entries for the
 * window, rows for a plugin's operation, a grant revision, and a resolved connection with its
 * secrets. The Operation methods hold the shared steps, and the use case classes build on them. A
 * declaration is looked up by type id at each read, so a type that goes away changes the answers
 * without any change to the stored connection. For a call, resolving comes first: its result
 * carries the revision and fingerprint that ReadSecrets later holds against the current list and
 * the stored secrets.
 */
#include "core/kernel/usecase/connection/operation.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::usecase::connection {
namespace {

// One budget for a whole detection pass, shared by the plugins in it rather than given to each.
constexpr std::chrono::seconds kDetectionLimit{30};

bool IsSecretField(const dc::ConnectionField& field) { return field.Type == "secret"; }

}  // namespace

// The sentinel is wrapped with %w, so callers can still match it with base::Is while the text
// names the id.
base::Error NewNotFoundError(std::string_view id) {
  return base::Errorf("%w: %s", dc::ErrNoSuchConnection(), std::string(id));
}
base::Error NewNameTakenError(std::string_view name) {
  return base::Errorf("%w: %s", dc::ErrNameTaken(), std::string(name));
}
base::Error NewStaleRevisionError(std::string_view id) {
  return base::Errorf("%w: %s", dc::ErrStaleRevision(), std::string(id));
}

// Callers must test for a negative result before using it as an index.
int GetIndex(const std::vector<dc::Connection>& connections, std::string_view id) {
  for (size_t i = 0; i < connections.size(); ++i) {
    if (connections[i].ID == id) return static_cast<int>(i);
  }
  return -1;
}

// A plugin without a matching permission yields no grant, so each grant returned holds at least
// one operation. GetGrantRevision relies on this when it takes a grant's presence as proof of
// access.
std::vector<dc::Grant> ListGrants(const std::vector<PluginInfo>& plugins) {
  std::vector<dc::Grant> grants;
  for (const auto& plugin : plugins) {
    dc::Grant grant{plugin.ID, plugin.Name, {}};
    for (const auto& permission : plugin.Permissions) {
      auto [operation, ok] = ::quorl::plugin::catalog::manifest::ParseConnectionsUse(permission);
      if (ok) grant.Operations.push_back(std::move(operation));
    }
    if (!grant.Operations.empty()) grants.push_back(std::move(grant));
  }
  return grants;
}

// Stored connections come first and detected ones follow. GetIndex takes the first match, so a
// stored connection would win over a detected one with the same id.
base::Result<std::vector<dc::Connection>> Operation::ListConnections(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(auto connections, repository->ListConnections(ctx));
  for (auto& detected : ListDetectedConnections()) connections.push_back(std::move(detected));
  return connections;
}

std::vector<dc::Connection> Operation::ListDetectedConnections() const {
  return detected != nullptr ? detected->ListDetected() : std::vector<dc::Connection>{};
}

// An unknown type and a known but unavailable one give the same error, so callers handle one case.
base::Result<dc::Type> Operation::GetAvailableType(std::string_view type_id) const {
  auto type = types->GetType(type_id);
  if (!type || !type->IsAvailable) {
    return base::Fail(base::Errorf("%w: %s", dc::ErrTypeUnavailable(), std::string(type_id)));
  }
  return std::move(*type);
}

std::vector<dc::Grant> Operation::ListGrants() const {
  return uses != nullptr ? connection::ListGrants(uses->ListPlugins()) : std::vector<dc::Grant>{};
}

base::Result<std::vector<dc::Use>> Operation::ListUses(const base::Context& ctx,
                                                       const dc::Connection& connection) const {
  std::vector<dc::Use> listed;
  if (uses != nullptr) {
    QUORL_ASSIGN_OR_RETURN(listed, uses->ListUses(ctx, connection.ID));
  }
  return AddGrantUses(std::move(listed), connection.TypeID);
}

std::vector<dc::Use> Operation::AddGrantUses(std::vector<dc::Use> listed, std::string_view type_id) const {
  const auto type = types->GetType(type_id);
  if (!type || !type->IsAvailable) return listed;
  for (auto& use : dc::ListGrantUses(ListGrants(), type->Declaration)) {
    // Inserting before the first greater plugin id keeps a sorted list sorted and puts a grant use
    // behind the listed uses of the same plugin. With a and c listed, b lands between them, and a
    // second a lands after the first.
    const auto after = std::find_if(listed.begin(), listed.end(),
                                     [&](const dc::Use& u) { return u.PluginID > use.PluginID; });
    listed.insert(after, std::move(use));
  }
  return listed;
}

base::Result<Entry> Operation::BuildEntry(const base::Context& ctx, const dc::Connection& connection) const {
  QUORL_ASSIGN_OR_RETURN(auto listed_uses, ListUses(ctx, connection));
  Entry entry;
  entry.ID = connection.ID;
  entry.TypeID = connection.TypeID;
  entry.Name = connection.Name;
  entry.Revision = connection.Revision;
  entry.Path = connection.Path;
  entry.Uses = std::move(listed_uses);
  // Decided by the form of the id alone, not by which source listed the connection.
  entry.IsDetected = dc::SplitDetectedID(connection.ID).has_value();
  const auto type = types->GetType(connection.TypeID);
  // Without a declaration nothing tells which fields are fixed or required, so the fields are
  // copied as stored, and availability and completeness keep their defaults.
  if (!type) {
    for (const auto& [key, value] : connection.Fields) entry.Fields[key] = value;
    return entry;
  }
  entry.IsTypeAvailable = type->IsAvailable;
  // Starts true and is only ever cleared by the loop, so a type that declares no fields counts as
  // complete.
  entry.IsComplete = true;
  // Computed from the address as it is now. A secret stored under another address has a different
  // fingerprint and is reported as not set.
  const std::string fingerprint =
      dc::GetFingerprint(connection.TypeID, dc::ConnectionAddress(connection.Fields, type->Declaration));
  const SecretStore secrets = Secrets();
  for (const auto& field : type->Declaration.Fields) {
    bool present;
    if (IsSecretField(field)) {
      // Only the key of a set secret reaches the entry, not its value. A key store failure fails
      // the whole entry, and with it the whole of List::Execute.
      QUORL_ASSIGN_OR_RETURN(present, secrets.IsSet(ctx, connection.ID, field.Key, fingerprint));
      if (present) entry.SecretKeysSet.push_back(field.Key);
    } else {
      const auto it = connection.Fields.find(field.Key);
      present = it != connection.Fields.end();
      if (present && !field.FixedValue) entry.Fields[field.Key] = it->second;
    }
    // A fixed value needs no entry, so a required field that has one may be absent. A required
    // field without one makes the entry incomplete when it is missing.
    if (field.IsRequired && !field.FixedValue && !present) entry.IsComplete = false;
  }
  return entry;
}

base::Result<std::vector<dc::Connection>> Operation::ListConnectionsAfterDetection(
    const std::vector<std::string>& type_ids) const {
  std::vector<std::string> plugins;
  if (detected != nullptr) {
    for (const auto& type_id : type_ids) {
      const auto type = types->GetType(type_id);
      if (!type || !detected->IsPending(type_id)) continue;
      // Two pending types of the same plugin lead to one detection, since Detect works per plugin
      // and not per type.
      if (std::find(plugins.begin(), plugins.end(), type->PluginID) == plugins.end()) {
        plugins.push_back(type->PluginID);
      }
    }
  }
  if (!plugins.empty()) {
    // Not the caller's context: a detection that started is seen through.
    const base::Context caller =
        domain::plugin::WithCaller(base::Context::Background(), domain::plugin::Caller{"Connection detection", "", ""});
    // The timeout is set once, before the loop: if the first plugin takes 20 seconds, the rest
    // have 10 between them.
    auto [ctx, cancel] = base::WithTimeout(caller, kDetectionLimit);
    for (const auto& plugin_id : plugins) detected->Detect(ctx, plugin_id);
    // Listing gets a fresh context, because the detection one may have expired by now and would
    // fail a listing that can still succeed.
    auto listed = ListConnections(base::Context::Background());
    cancel();
    return listed;
  }
  return ListConnections(base::Context::Background());
}

base::Result<std::vector<Entry>> List::Execute(const base::Context& ctx) const {
  // Comes before the listing. Unlike the resolving path, this one does not call Detect.
  if (op_.detected != nullptr) op_.detected->Refresh();
  QUORL_ASSIGN_OR_RETURN(const auto connections, op_.ListConnections(ctx));
  std::vector<Entry> entries;
  entries.reserve(connections.size());
  for (const auto& connection : connections) {
    QUORL_ASSIGN_OR_RETURN(auto entry, op_.BuildEntry(ctx, connection));
    entries.push_back(std::move(entry));
  }
  return entries;
}

TypeList ListTypes::Execute() const {
  TypeList out;
  out.Types = op_.types->ListTypes();
  if (titles_ != nullptr) {
    std::set<std::string> seen;
    for (auto& op : titles_->ListOperationTitles()) {
      // insert reports false for a name already seen, so the first title for an operation wins and
      // later ones are dropped.
      if (seen.insert(op.Name).second) out.Operations.push_back(std::move(op));
    }
  }
  return out;
}

// These ids only choose which types may need detection first; they do not narrow the list of
// connections that comes back.
std::vector<std::string> ListRows::ListServingTypes(const std::string& operation) const {
  std::vector<std::string> ids;
  for (const auto& type : op_.types->ListTypes()) {
    if (type.IsAvailable && type.Declaration.HasOperation(operation)) ids.push_back(type.GetID());
  }
  return ids;
}

base::Result<std::vector<dc::Row>> ListRows::Execute(const std::string& plugin_id, const std::string& operation) const {
  QUORL_ASSIGN_OR_RETURN(auto setting, settings_->ReadRowSetting(base::Context::Background(), plugin_id, operation));
  // Saved rows settle the answer before grants are looked at or a detection is started, so this
  // path never waits for plugins.
  if (!setting.Rows.empty()) return std::move(setting.Rows);
  bool granted = false;
  for (const auto& grant : op_.ListGrants()) {
    if (grant.PluginID != plugin_id) continue;
    granted = granted ||
              std::find(grant.Operations.begin(), grant.Operations.end(), operation) != grant.Operations.end();
  }
  // Without saved rows, a plugin gets connections only if its setting is discovering or a grant
  // covers this operation. Otherwise the answer is empty, not an error.
  if (!setting.IsDiscovering && !granted) return std::vector<dc::Row>{};
  QUORL_ASSIGN_OR_RETURN(const auto connections, op_.ListConnectionsAfterDetection(ListServingTypes(operation)));
  std::vector<dc::Row> rows;
  for (const auto& connection : connections) {
    const auto type = op_.types->GetType(connection.TypeID);
    // The list holds connections of every type, so each one is tested again here.
    if (!type || !type->IsAvailable || !type->Declaration.HasOperation(operation)) continue;
    rows.push_back(dc::Row{connection.ID, {}, true});
  }
  return rows;
}

base::Result<GrantRevision> GetGrantRevision::Execute(const std::string& plugin_id) const {
  std::set<std::string> operations;
  bool has_grants = false;
  for (const auto& grant : op_.ListGrants()) {
    if (grant.PluginID != plugin_id) continue;
    has_grants = true;
    operations.insert(grant.Operations.begin(), grant.Operations.end());
  }
  // A plugin without grants gets the default value. One with grants but no matching connection
  // gets an empty revision with the flag true, so the two cases stay apart.
  if (!has_grants) return GrantRevision{};
  QUORL_ASSIGN_OR_RETURN(const auto connections, op_.ListConnections(base::Context::Background()));
  std::string revision;
  for (const auto& connection : connections) {
    const auto type = op_.types->GetType(connection.TypeID);
    if (!type || !type->IsAvailable) continue;
    const auto& served = type->Declaration.Operations;
    const bool covered =
        std::any_of(served.begin(), served.end(), [&](const std::string& op) { return operations.contains(op); });
    if (!covered) continue;
    if (!revision.empty()) revision += ",";
    // Connections a at revision 3 and b at revision 1 give "a@3,b@1". Adding, removing or changing
    // a covered connection therefore alters the text, and callers can compare it as a whole.
    revision += base::Sprintf("%s@%d", connection.ID, connection.Revision);
  }
  return GrantRevision{std::move(revision), true};
}

base::Result<dc::Resolved> Resolve::Execute(const std::string& id) const {
  std::vector<std::string> pending;
  // Only a detected id names a type to wait for. A stored id leaves the list empty, so resolving
  // it starts no detection.
  if (const auto detected = dc::SplitDetectedID(id)) pending.push_back(detected->first);
  QUORL_ASSIGN_OR_RETURN(const auto connections, op_.ListConnectionsAfterDetection(pending));
  const int index = GetIndex(connections, id);
  if (index < 0) return base::Fail(NewNotFoundError(id));
  const dc::Connection& connection = connections[index];
  QUORL_ASSIGN_OR_RETURN(const dc::Type type, op_.GetAvailableType(connection.TypeID));
  dc::Resolved resolved;
  resolved.ID = connection.ID;
  resolved.Name = connection.Name;
  // Revision and fingerprint record what was resolved; ReadSecrets needs both to notice a later
  // change.
  resolved.Revision = connection.Revision;
  resolved.PluginID = type.PluginID;
  resolved.PluginVersion = type.PluginVersion;
  resolved.Declaration = type.Declaration;
  resolved.Fields = dc::FormatFields(connection.Fields, type.Declaration);
  resolved.ParallelRequests = dc::GetParallelRequests(connection.Fields, type.Declaration);
  resolved.Fingerprint =
      dc::GetFingerprint(connection.TypeID, dc::ConnectionAddress(connection.Fields, type.Declaration));
  return resolved;
}

base::Result<dc::Resolved> ResolveChecked::Execute(const std::string& id) const {
  QUORL_ASSIGN_OR_RETURN(auto resolved, resolve_.Execute(id));
  // Stored connections pass through unchanged; the address check below is for detected ones only.
  if (!dc::SplitDetectedID(id)) return resolved;
  for (const auto& field : resolved.Declaration.Fields) {
    if (!field.IsAddress || field.FixedValue) continue;
    const auto address = resolved.Fields.find(field.Key);
    // An absent or empty address leaves nothing to check, and resolving goes on.
    if (address == resolved.Fields.end() || address->second.empty()) continue;
    if (auto checked = dc::CheckAddress(address->second, false); !checked) {
      return base::Fail(base::MakeError<dc::StoppedError>(resolved.Name, checked.error().Message(),
                                                          dc::FailureReason::kInvalidRequest));
    }
  }
  return resolved;
}

base::Result<std::map<std::string, std::string>> ReadSecrets::Execute(const base::Context& ctx,
                                                                      const dc::Resolved& resolved) const {
  std::map<std::string, std::string> out;
  const SecretStore secrets = op_.Secrets();
  for (const auto& field : resolved.Declaration.Fields) {
    if (!IsSecretField(field)) continue;
    QUORL_ASSIGN_OR_RETURN(const auto stored, secrets.Read(ctx, resolved.ID, field.Key));
    // Only a secret entered for this very endpoint is sent.
    if (stored) {
      // A secret with another fingerprint is treated like a missing one: a required field fails,
      // an optional one is left out of the map.
      if (auto secret = dc::ReadSecret(*stored, resolved.Fingerprint)) {
        out[field.Key] = std::move(*secret);
        continue;
      }
    }
    if (field.IsRequired) return base::Fail(base::Errorf("%w: %s", dc::ErrMissingSecret(), field.Key));
  }
  // The list is read after the secrets, so a change made while they were being read is caught. If
  // revision 4 was resolved and the list now shows 5, the secrets are dropped and the call fails
  // as stale. A connection deleted meanwhile fails the same way.
  QUORL_ASSIGN_OR_RETURN(const auto connections, op_.ListConnections(ctx));
  const int index = GetIndex(connections, resolved.ID);
  if (index < 0 || connections[index].Revision != resolved.Revision) {
    return base::Fail(NewStaleRevisionError(resolved.ID));
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::connection
