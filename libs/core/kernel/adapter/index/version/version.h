// The index's records of plugins' derived texts (one row per text version;
// the segments lie in the plugin's store) and the content hashes of vault
// files kept in their source rows.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/text/content_hash.h"
#include "core/kernel/port/textversion/textversion.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::adapter::index::version {

// The statements in "sql".
const platform::embed::Files& EmbeddedFiles();

using domain::text::ContentHash;
using shared::note::domain::TextVersion;
using shared::note::domain::VaultID;

// Versions are kept by the vault's identity, not its row in the index, so
// they outlive the vault's rows. Every list is in the order the versions were
// first recorded. Reads go to the read pool; writes to the write pool.
// Stateless, and a cheap value: copies share the pools.
class Repository {
 public:
  Repository(platform::sqlite::DB read, platform::sqlite::DB write) : read_(std::move(read)), write_(std::move(write)) {}

  // None when the index holds no source at the path.
  base::Result<std::optional<ContentHash>> FindContentHash(const base::Context& ctx, const VaultID& vault,
                                                           std::string_view path);
  // Stores the hash and the stat it was taken at, but only while the source
  // row shows that same size and modification time, or already holds that
  // hash. No such row stores nothing and is no failure.
  base::Result<void> SaveContentHash(const base::Context& ctx, const VaultID& vault, const ContentHash& hash);

  // The versions of exactly the path.
  base::Result<std::vector<TextVersion>> GetVersions(const base::Context& ctx, const VaultID& vault,
                                                     std::string_view path);
  // The versions of the path and of every path under it as a folder.
  base::Result<std::vector<TextVersion>> GetVersionsUnder(const base::Context& ctx, const VaultID& vault,
                                                          std::string_view path);
  base::Result<std::vector<TextVersion>> ListVersions(const base::Context& ctx, const VaultID& vault);

  // A version recorded before (same path, plugin and key) keeps its place and
  // takes the new values.
  base::Result<void> SaveVersion(const base::Context& ctx, const VaultID& vault, const TextVersion& version);
  // A missing version is no failure.
  base::Result<void> RemoveVersion(const base::Context& ctx, const VaultID& vault, std::string_view path,
                                   std::string_view plugin_id, std::string_view key);
  // In one transaction: removes the plugin's versions in the vault and
  // answers them, so that the caller can drop their segment files.
  base::Result<std::vector<TextVersion>> RemovePluginVersions(const base::Context& ctx, const VaultID& vault,
                                                              std::string_view plugin_id);
  // In one transaction: drops the versions at or under to that are not at
  // or under from, then files those at or under from under to.
  base::Result<void> MoveVersions(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                  std::string_view to);

 private:
  platform::sqlite::DB read_;
  platform::sqlite::DB write_;
};

// The text-version stores of one vault at a time, over a Repository.
// Opening never fails and touches no database.
class IndexVersions final : public port::textversion::VersionStores {
 public:
  explicit IndexVersions(Repository repo) : repo_(std::move(repo)) {}

  base::Result<std::shared_ptr<port::textversion::ContentHashes>> OpenContentHashes(
      const shared::note::domain::Vault& vault) const override;
  base::Result<std::shared_ptr<port::textversion::VersionReader>> OpenVersionReader(
      const shared::note::domain::Vault& vault) const override;
  // Its RemoveVersion splits the identity at its first "/" into plugin id
  // and key; an identity without "/" is a plugin id with an empty key.
  base::Result<std::shared_ptr<port::textversion::VersionWriter>> OpenVersionWriter(
      const shared::note::domain::Vault& vault) const override;

 private:
  Repository repo_;
};

}  // namespace quorl::core::kernel::adapter::index::version
