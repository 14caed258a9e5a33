/*
 * Keeps each secret of a connection as one key store entry, named after the connection id and
 * field key, with the endpoint's fingerprint in front of the secret. Read returns that entry
 * whole, so whoever uses it must match the fingerprint, as IsSet does. Take copies entries as they
 * stand, and Restore writes them back. Without a key store, reads find nothing and removals
 * succeed, but Set fails.
 */
#include "core/kernel/usecase/connection/secrets.h"

#include "base/format.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/connection/fields.h"

namespace quorl::core::kernel::usecase::connection {
namespace {

namespace dc = domain::connection;
using port::keystore::ErrNoKey;
using port::keystore::ErrNoKeyStore;

base::Error BadID(std::string_view id) {
  return base::Errorf("the connection id %q names no key", std::string(id));
}

}  // namespace

// The id abc, if valid, and the key token give "connection/abc/token". Callers must handle the
// empty result, which stands for an invalid id or an empty key.
std::optional<std::string> EntryName(std::string_view id, std::string_view key) {
  if (!dc::IsValidID(id) || key.empty()) return std::nullopt;
  return "connection/" + std::string(id) + "/" + std::string(key);
}

std::optional<std::string> EntryPrefix(std::string_view id) {
  if (!dc::IsValidID(id)) return std::nullopt;
  // The closing slash keeps a deletion for the id ab from reaching the entries of abc.
  return "connection/" + std::string(id) + "/";
}

base::Error NewKeyStoreError(std::string_view what, const base::Error& cause) {
  // Both errors are wrapped, so a caller can match the general key store failure or the cause
  // beneath it.
  return base::Errorf("%w: %s: %w", dc::ErrKeyStoreFailed(), std::string(what), cause);
}

base::Result<void> SecretStore::Set(const base::Context& ctx, std::string_view id, std::string_view key,
                                    std::string_view fingerprint, std::string_view secret) const {
  const std::string what = "store " + std::string(key);
  // An absent store is an error here, unlike in the other methods, because success would hide that
  // the secret was not kept.
  if (keys_ == nullptr) return base::Fail(NewKeyStoreError(what, ErrNoKeyStore()));
  const auto name = EntryName(id, key);
  if (!name) return base::Fail(NewKeyStoreError(what, BadID(id)));
  std::string value;
  value.reserve(fingerprint.size() + 1 + secret.size());
  // Fingerprint f1 and secret s are stored as "f1:s".
  value.append(fingerprint).append(":").append(secret);
  if (auto set = keys_->SetKey(ctx, *name, value); !set) return base::Fail(NewKeyStoreError(what, set.error()));
  return {};
}

base::Result<void> SecretStore::Remove(const base::Context& ctx, std::string_view id, std::string_view key) const {
  if (keys_ == nullptr) return {};
  const auto name = EntryName(id, key);
  if (!name) return {};  // nothing can be stored under such an id
  auto deleted = keys_->DeleteKey(ctx, *name);
  // A key that is already gone counts as removed, so removing twice succeeds.
  if (!deleted && !base::Is(deleted.error(), ErrNoKey())) {
    return base::Fail(NewKeyStoreError("delete " + std::string(key), deleted.error()));
  }
  return {};
}

base::Result<std::optional<std::string>> SecretStore::Read(const base::Context& ctx, std::string_view id,
                                                           std::string_view key) const {
  if (keys_ == nullptr) return std::optional<std::string>();
  const auto name = EntryName(id, key);
  if (!name) return std::optional<std::string>();
  auto got = keys_->GetKey(ctx, *name);
  if (got) return std::optional<std::string>(std::move(*got));
  // Only a missing key reads as empty. Other failures are passed on, so a store that cannot be
  // read is not mistaken for one without the secret.
  if (base::Is(got.error(), ErrNoKey())) return std::optional<std::string>();
  return base::Fail(NewKeyStoreError("read " + std::string(key), got.error()));
}

base::Result<bool> SecretStore::IsSet(const base::Context& ctx, std::string_view id, std::string_view key,
                                      std::string_view fingerprint) const {
  QUORL_ASSIGN_OR_RETURN(const auto stored, Read(ctx, id, key));
  return stored && dc::HasFingerprint(*stored, fingerprint);
}

base::Result<Snapshot> SecretStore::Take(const base::Context& ctx, std::string_view id,
                                         const std::vector<std::string>& keys) const {
  Snapshot snapshot;
  for (const std::string& key : keys) {
    QUORL_ASSIGN_OR_RETURN(auto stored, Read(ctx, id, key));
    // An absent key is recorded too, as an empty value, which tells Restore to delete it.
    snapshot[key] = std::move(stored);
  }
  return snapshot;
}

base::Result<void> SecretStore::Restore(const base::Context& ctx, std::string_view id,
                                        const Snapshot& snapshot) const {
  if (keys_ == nullptr) return {};
  std::vector<base::Error> failures;
  // One failing key does not stop the others; the failures are collected and returned joined.
  for (const auto& [key, stored] : snapshot) {
    if (stored) {
      const auto name = EntryName(id, key);
      if (!name) {
        failures.push_back(NewKeyStoreError("restore " + key, BadID(id)));
        continue;
      }
      // The stored text already begins with its fingerprint, so it goes straight to the key store.
      // Set would put a second one in front.
      if (auto set = keys_->SetKey(ctx, *name, *stored); !set) {
        failures.push_back(NewKeyStoreError("restore " + key, set.error()));
      }
    } else if (auto removed = Remove(ctx, id, key); !removed) {
      failures.push_back(removed.error());
    }
  }
  if (base::Error err = base::Join(std::move(failures))) return base::Fail(err);
  return {};
}

base::Result<void> SecretStore::RemoveAll(const base::Context& ctx, std::string_view id) const {
  if (keys_ == nullptr) return {};
  const auto prefix = EntryPrefix(id);
  if (!prefix) return {};
  // Works by prefix, not by declared fields, so it also reaches keys the type no longer declares.
  if (auto removed = keys_->DeleteKeysWithPrefix(ctx, *prefix); !removed) {
    return base::Fail(NewKeyStoreError("delete the keys of " + std::string(id), removed.error()));
  }
  return {};
}

}  // namespace quorl::core::kernel::usecase::connection
