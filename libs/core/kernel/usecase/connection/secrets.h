// The secrets of connections in the key store: one entry per connection and
// secret field, named "connection/<id>/<key>", holding the fingerprint of the
// connection's type and address, ":" and the secret. A secret is so bound to
// the endpoint it was entered for.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/keystore/key_store.h"

namespace quorl::core::kernel::usecase::connection {

// "connection/<id>/<key>"; none for an id that is not a configured
// connection's id, so no entry name is ever built from an outside text.
std::optional<std::string> EntryName(std::string_view id, std::string_view key);
// "connection/<id>/": every entry of the connection.
std::optional<std::string> EntryPrefix(std::string_view id);

// An ErrKeyStoreFailed error: "the key store failed: <what>: <cause>".
base::Error NewKeyStoreError(std::string_view what, const base::Error& cause);

// Stored values before a change, to undo it: key to raw value, none for absent.
using Snapshot = std::map<std::string, std::optional<std::string>>;

// A thin wrapper of the key store, which may be absent (null). No state.
class SecretStore {
 public:
  explicit SecretStore(port::keystore::KeyStore* keys) : keys_(keys) {}

  base::Result<void> Set(const base::Context& ctx, std::string_view id, std::string_view key,
                         std::string_view fingerprint, std::string_view secret) const;
  // A missing entry is no error.
  base::Result<void> Remove(const base::Context& ctx, std::string_view id, std::string_view key) const;
  // The raw stored value, none when absent.
  base::Result<std::optional<std::string>> Read(const base::Context& ctx, std::string_view id,
                                                std::string_view key) const;
  base::Result<bool> IsSet(const base::Context& ctx, std::string_view id, std::string_view key,
                           std::string_view fingerprint) const;
  base::Result<Snapshot> Take(const base::Context& ctx, std::string_view id,
                              const std::vector<std::string>& keys) const;
  // Writes every value back as it was (old fingerprint included) and removes
  // what was absent; runs to the end and joins every failure.
  base::Result<void> Restore(const base::Context& ctx, std::string_view id, const Snapshot& snapshot) const;
  // Every entry of the connection, whatever its field (also of fields its
  // type no longer declares).
  base::Result<void> RemoveAll(const base::Context& ctx, std::string_view id) const;

 private:
  port::keystore::KeyStore* keys_;
};

}  // namespace quorl::core::kernel::usecase::connection
