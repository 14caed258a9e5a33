/*
 * Creates, updates and deletes configured connections while keeping two stores in step: the
 * repository with the connections and the key store with their secrets. Each operation holds the
 * shared gate from start to end. Create and Update write the secrets first and the repository
 * second, Delete goes the other way round, and when the second store fails the first is put back.
 * What depends on the stored list is decided inside the ChangeConnections callback, on the list as
 * it is at that moment. Option lists and uses are brought up to date only after both stores have
 * changed.
 */
#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/usecase/connection/operation.h"

namespace quorl::core::kernel::usecase::connection {
namespace {

// New ids are drawn until one is free; a source that keeps repeating itself
// is broken.
constexpr int kIDAttempts = 1000;

bool IsSecret(const dc::ConnectionField& field) { return field.Type == "secret"; }

bool SameName(std::string_view a, std::string_view b) { return base::ToLower(a) == base::ToLower(b); }

// A connection other than id that carries the name, in any letter case.
bool NameTaken(const std::vector<dc::Connection>& connections, std::string_view name, std::string_view id) {
  // Passing the connection's own id lets it keep its name or change just the case, as from "A" to
  // "a". Create passes an empty id, which exempts no connection.
  return std::any_of(connections.begin(), connections.end(), [&](const dc::Connection& c) {
    return !c.ID.empty() && c.ID != id && SameName(c.Name, name);
  });
}

// Takes the first list by value, so the callbacks can test a name against stored and detected
// connections together while the list they return for writing stays free of detected ones.
std::vector<dc::Connection> Concat(std::vector<dc::Connection> a, const std::vector<dc::Connection>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What an update will do to the secret fields, worked out before anything is written. A field goes
// into set, into remove, or into neither when its stored value stays. The fingerprint is that of
// the new address and is stored with the values in set. key_is_sent tells whether at least one
// secret has a value after the update.
struct SecretPlan {
  std::string fingerprint;
  std::vector<std::string> remove;
  std::map<std::string, std::string> set;
  bool key_is_sent = false;
};

// Reads the key store but changes nothing. A request of apiKey "k2" and org "" puts apiKey into
// set and org into remove. With both left out they stay if the address is the same, and both go
// into remove if it is not.
base::Result<SecretPlan> PlanSecrets(const base::Context& ctx, const SecretStore& secrets, const dc::Connection& current,
                                     const dc::Connection& next, const dc::ConnectionType& declaration,
                                     const dc::Secrets& requested) {
  const std::string old_address = dc::ConnectionAddress(current.Fields, declaration);
  const std::string new_address = dc::ConnectionAddress(next.Fields, declaration);
  // The type cannot change in an update, so both fingerprints use current.TypeID and differ only
  // through the address.
  const std::string old_fingerprint = dc::GetFingerprint(current.TypeID, old_address);
  SecretPlan plan;
  plan.fingerprint = dc::GetFingerprint(current.TypeID, new_address);
  for (const auto& field : declaration.Fields) {
    if (!IsSecret(field)) continue;
    const auto it = requested.find(field.Key);
    if (it != requested.end() && !it->second.empty()) {
      plan.set[field.Key] = it->second;
      plan.key_is_sent = true;
    } else if (it == requested.end() && old_address == new_address) {
      QUORL_ASSIGN_OR_RETURN(const bool kept, secrets.IsSet(ctx, current.ID, field.Key, old_fingerprint));
      // A secret that stays stored counts like a new one, so the address check that follows also
      // covers keys the request does not mention.
      plan.key_is_sent = plan.key_is_sent || kept;
    } else {
      // Cleared, or the address changed: a secret never follows a
      // connection to another endpoint.
      plan.remove.push_back(field.Key);
    }
  }
  return plan;
}

}  // namespace

// The request is checked in full before the first write, so a refused one leaves both stores as
// they were. The secrets are then stored under the new id, and the connection is added last.
base::Result<Entry> Create::Execute(const base::Context& ctx, const CreateRequest& request) const {
  std::lock_guard gate(*op_.gate);
  QUORL_ASSIGN_OR_RETURN(const dc::Type type, op_.GetAvailableType(request.TypeID));
  const dc::ConnectionType& declaration = type.Declaration;
  QUORL_ASSIGN_OR_RETURN(dc::Fields fields, dc::NormalizeFields(request.Fields, declaration));
  QUORL_RETURN_IF_ERROR(dc::CheckSecretKeys(request.Secrets, declaration));
  QUORL_RETURN_IF_ERROR(dc::CheckRequiredFields(fields, request.Secrets, declaration));
  QUORL_ASSIGN_OR_RETURN(std::string name, dc::NormalizeName(request.Name));
  bool key_is_sent = false;
  for (const auto& field : declaration.Fields) {
    const auto it = request.Secrets.find(field.Key);
    // An empty text counts as no secret, here and in the storing loop below: {"org": ""} neither
    // sets key_is_sent nor leaves an entry in the key store.
    if (IsSecret(field) && it != request.Secrets.end() && !it->second.empty()) key_is_sent = true;
  }
  QUORL_RETURN_IF_ERROR(dc::CheckFieldsAddress(fields, key_is_sent, declaration));
  QUORL_ASSIGN_OR_RETURN(const auto listed, op_.ListConnections(ctx));

  std::string id;
  for (int attempt = 0;; ++attempt) {
    // Tested before the draw, so ids are drawn for attempts 0 to 999 and the next round fails
    // instead of looping forever.
    if (attempt == kIDAttempts) return base::Fail(base::NewError("no free connection id was drawn"));
    QUORL_ASSIGN_OR_RETURN(id, new_id_());
    if (GetIndex(listed, id) < 0) break;
  }
  if (name.empty()) name = dc::MakeName(listed, declaration.Title);
  const dc::Connection created{id, request.TypeID, name, 1, std::move(fields), ""};

  // The secrets first, so a stored connection never lacks the secrets it
  // was created with; undone when the connection cannot be written.
  const SecretStore secrets = op_.Secrets();
  const std::string fingerprint = dc::GetFingerprint(created.TypeID, dc::ConnectionAddress(created.Fields, declaration));
  // A key is added only after its Set succeeded, so undo removes just what this call has stored.
  std::vector<std::string> set_keys;
  auto undo = [&](base::Error cause) {
    // The failure may itself come from a cancelled context, and the clean-up has to run all the
    // same.
    const base::Context keep = base::WithoutCancel(ctx);
    std::vector<base::Error> failures{std::move(cause)};
    for (const auto& key : set_keys) failures.push_back(base::ErrorOf(secrets.Remove(keep, id, key)));
    return base::Join(std::move(failures));
  };
  for (const auto& field : declaration.Fields) {
    const auto it = request.Secrets.find(field.Key);
    if (!IsSecret(field) || it == request.Secrets.end() || it->second.empty()) continue;
    if (auto set = secrets.Set(ctx, id, field.Key, fingerprint, it->second); !set) {
      return base::Fail(undo(set.error()));
    }
    set_keys.push_back(field.Key);
  }
  auto changed = op_.repository->ChangeConnections(
      ctx, [&](std::vector<dc::Connection> stored) -> base::Result<std::vector<dc::Connection>> {
        // The list read earlier may be out of date by now, so the name, and the id after it, are
        // tested against what is stored at the time of the write.
        if (NameTaken(Concat(stored, op_.ListDetectedConnections()), created.Name, "")) {
          return base::Fail(NewNameTakenError(created.Name));
        }
        if (GetIndex(stored, created.ID) >= 0) {
          return base::Fail(dc::NewInvalidError(base::Sprintf("the id %s is used", created.ID)));
        }
        stored.push_back(created);
        return stored;
      });
  if (!changed) return base::Fail(undo(changed.error()));
  return op_.BuildEntry(ctx, created);
}

// The second value is the error of refreshing the uses. It is returned beside the entry because by
// then the update is stored and cannot be reported as failed.
base::Result<std::pair<Entry, base::Error>> Update::Execute(const base::Context& ctx,
                                                            const UpdateRequest& request) const {
  std::lock_guard gate(*op_.gate);
  QUORL_ASSIGN_OR_RETURN(const auto listed, op_.ListConnections(ctx));
  const int index = GetIndex(listed, request.ID);
  // A detected id is answered as not found even if the list has it: only stored connections can be
  // edited.
  if (index < 0 || dc::SplitDetectedID(request.ID)) return base::Fail(NewNotFoundError(request.ID));
  const dc::Connection& current = listed[index];
  // If two callers both read revision 1 and one update makes it 2, the other is refused here
  // instead of overwriting it.
  if (current.Revision != request.Revision) return base::Fail(NewStaleRevisionError(request.ID));
  QUORL_ASSIGN_OR_RETURN(const dc::Type type, op_.GetAvailableType(current.TypeID));
  const dc::ConnectionType& declaration = type.Declaration;

  QUORL_ASSIGN_OR_RETURN(const dc::Fields normalized, dc::NormalizeFields(request.Fields, declaration));
  QUORL_RETURN_IF_ERROR(dc::CheckSecretKeys(request.Secrets, declaration));
  QUORL_ASSIGN_OR_RETURN(std::string name, dc::NormalizeName(request.Name));
  dc::Connection next = current;
  next.Name = name.empty() ? current.Name : name;
  next.Revision = current.Revision + 1;
  // Starting from empty makes a declared field that the request leaves out disappear. Stored
  // baseUrl, legacy and parallelRequests with only baseUrl asked for become baseUrl and legacy.
  next.Fields.clear();
  // Keys the type does not declare stay stored; declared ones are as asked.
  for (const auto& [key, value] : current.Fields) {
    if (!declaration.GetField(key)) next.Fields[key] = value;
  }
  for (const auto& [key, value] : normalized) next.Fields[key] = value;
  const SecretStore secrets = op_.Secrets();
  QUORL_ASSIGN_OR_RETURN(const SecretPlan plan,
                         PlanSecrets(ctx, secrets, current, next, declaration, request.Secrets));
  // Needs the plan, since whether a key is sent depends on the stored secrets as well as on the
  // request.
  QUORL_RETURN_IF_ERROR(dc::CheckFieldsAddress(next.Fields, plan.key_is_sent, declaration));
  if (NameTaken(listed, next.Name, next.ID)) return base::Fail(NewNameTakenError(next.Name));

  std::vector<std::string> touched = plan.remove;
  for (const auto& [key, value] : plan.set) {
    if (std::find(touched.begin(), touched.end(), key) == touched.end()) touched.push_back(key);
  }
  // Has to be taken before the first Remove or Set, since undo restores from it. It covers only
  // the keys about to change.
  QUORL_ASSIGN_OR_RETURN(const Snapshot snapshot, secrets.Take(ctx, next.ID, touched));
  auto undo = [&](base::Error cause) {
    return base::Join({std::move(cause), base::ErrorOf(secrets.Restore(base::WithoutCancel(ctx), next.ID, snapshot))});
  };
  for (const auto& key : plan.remove) {
    if (plan.set.contains(key)) continue;
    if (auto removed = secrets.Remove(ctx, next.ID, key); !removed) return base::Fail(undo(removed.error()));
  }
  for (const auto& [key, value] : plan.set) {
    if (auto set = secrets.Set(ctx, next.ID, key, plan.fingerprint, value); !set) {
      return base::Fail(undo(set.error()));
    }
  }
  auto changed = op_.repository->ChangeConnections(
      ctx, [&](std::vector<dc::Connection> stored) -> base::Result<std::vector<dc::Connection>> {
        // Position and revision are looked up again in the list being changed; the index found
        // above belongs to an earlier reading.
        const int at = GetIndex(stored, next.ID);
        if (at < 0) return base::Fail(NewNotFoundError(next.ID));
        if (stored[at].Revision != request.Revision) return base::Fail(NewStaleRevisionError(next.ID));
        if (NameTaken(Concat(stored, op_.ListDetectedConnections()), next.Name, next.ID)) {
          return base::Fail(NewNameTakenError(next.Name));
        }
        stored[at] = next;
        return stored;
      });
  if (!changed) return base::Fail(undo(changed.error()));

  if (op_.lists != nullptr) op_.lists->RefreshConnection(next.ID);
  QUORL_ASSIGN_OR_RETURN(Entry entry, op_.BuildEntry(ctx, next));
  base::Error refreshed = op_.uses != nullptr ? base::ErrorOf(op_.uses->Refresh(ctx, next.ID)) : base::Error();
  return std::make_pair(std::move(entry), std::move(refreshed));
}

// Returns the uses the connection had, so the caller can tell who is affected, and beside them the
// error of removing its rows.
base::Result<std::pair<std::vector<dc::Use>, base::Error>> Delete::Execute(const base::Context& ctx,
                                                                           const std::string& id) const {
  std::lock_guard gate(*op_.gate);
  std::vector<dc::Use> listed_uses;
  if (op_.uses != nullptr) {
    // Read before anything is removed, so a failure here leaves the connection as it was.
    QUORL_ASSIGN_OR_RETURN(listed_uses, op_.uses->ListUses(ctx, id));
  }
  dc::Connection removed;
  int position = -1;
  QUORL_RETURN_IF_ERROR(op_.repository->ChangeConnections(
      ctx, [&](std::vector<dc::Connection> stored) -> base::Result<std::vector<dc::Connection>> {
        const int at = GetIndex(stored, id);
        if (at < 0) return base::Fail(NewNotFoundError(id));
        // The connection and its place are carried out of the callback: the id alone could not
        // rebuild it, and its type is needed to find its secrets.
        removed = stored[at];
        position = at;
        stored.erase(stored.begin() + at);
        return stored;
      }));

  const SecretStore secrets = op_.Secrets();
  const auto type = op_.types->GetType(removed.TypeID);
  base::Error removal;
  if (type) {
    std::vector<base::Error> failures;
    for (const auto& field : type->Declaration.Fields) {
      // The loop goes on after a failed removal, so the joined error names all failures and the
      // other secrets are still removed.
      if (IsSecret(field)) failures.push_back(base::ErrorOf(secrets.Remove(ctx, id, field.Key)));
    }
    removal = base::Join(std::move(failures));
  } else {
    // Without its type the secret fields are unknown: every entry of the
    // connection goes.
    removal = base::ErrorOf(secrets.RemoveAll(ctx, id));
  }
  if (removal) {
    auto put_back = op_.repository->ChangeConnections(
        base::WithoutCancel(ctx), [&](std::vector<dc::Connection> stored) -> base::Result<std::vector<dc::Connection>> {
          // If the id is stored again by now, that connection stays and no second one is added.
          if (GetIndex(stored, id) >= 0) return stored;
          // The list may have become shorter in the meantime. Position 1 in a list of two restores
          // the old order, while position 2 in a list of one is cut to 1, the end.
          const size_t at = std::min(static_cast<size_t>(position), stored.size());
          stored.insert(stored.begin() + static_cast<ptrdiff_t>(at), removed);
          return stored;
        });
    // The deletion counts as failed even when the put-back worked; an error of the put-back is
    // joined to the first one.
    return base::Fail(base::Join({removal, base::ErrorOf(put_back)}));
  }
  if (type && op_.lists != nullptr) op_.lists->DropConnection(type->PluginID, id);
  std::vector<dc::Use> uses = op_.AddGrantUses(std::move(listed_uses), removed.TypeID);
  // Connection and secrets are gone at this point, so an error here is handed back as a value and
  // does not undo the deletion.
  base::Error rows = op_.uses != nullptr ? base::ErrorOf(op_.uses->RemoveRows(ctx, id)) : base::Error();
  return std::make_pair(std::move(uses), std::move(rows));
}

}  // namespace quorl::core::kernel::usecase::connection
