// What the text-version use cases keep of plugins' derived texts and of the
// content hashes of vault files, one vault at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/text/content_hash.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::port::textversion {

using shared::note::domain::TextVersion;
using shared::note::domain::TextVersionID;

class VersionReader {
 public:
  virtual ~VersionReader() = default;
  // The versions of exactly that path, in the order they were first recorded.
  virtual base::Result<std::vector<TextVersion>> GetVersions(const base::Context& ctx, std::string_view path) = 0;
  // The versions of that path and of every path under it as a folder.
  virtual base::Result<std::vector<TextVersion>> GetVersionsUnder(const base::Context& ctx,
                                                                  std::string_view path) = 0;
};

class VersionWriter {
 public:
  virtual ~VersionWriter() = default;
  virtual base::Result<void> SaveVersion(const base::Context& ctx, const TextVersion& version) = 0;
  // Removing a version that is not recorded succeeds.
  virtual base::Result<void> RemoveVersion(const base::Context& ctx, std::string_view path,
                                           const TextVersionID& id) = 0;
  // Removes every version of the plugin and answers them, so that their
  // segment files can be dropped.
  virtual base::Result<std::vector<TextVersion>> RemovePluginVersions(const base::Context& ctx,
                                                                      std::string_view plugin_id) = 0;
};

class ContentHashes {
 public:
  virtual ~ContentHashes() = default;
  // The recorded hash of the file at path; none when none is recorded.
  virtual base::Result<std::optional<domain::text::ContentHash>> FindContentHash(const base::Context& ctx,
                                                                                 std::string_view path) = 0;
  // Records the hash while the file's stored stat is still the hashed one.
  virtual base::Result<void> SaveContentHash(const base::Context& ctx, const domain::text::ContentHash& hash) = 0;
};

class VersionStores {
 public:
  virtual ~VersionStores() = default;
  virtual base::Result<std::shared_ptr<ContentHashes>> OpenContentHashes(
      const shared::note::domain::Vault& vault) const = 0;
  virtual base::Result<std::shared_ptr<VersionReader>> OpenVersionReader(
      const shared::note::domain::Vault& vault) const = 0;
  virtual base::Result<std::shared_ptr<VersionWriter>> OpenVersionWriter(
      const shared::note::domain::Vault& vault) const = 0;
};

// Drops the text versions filed at or under a path with their segment files.
class TrashedVersions {
 public:
  virtual ~TrashedVersions() = default;
  // Deletes the versions whose path is prefix or lies under it, except those
  // at or under a path of keep.
  virtual base::Result<void> DeleteUnder(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                         std::string_view prefix, const std::vector<std::string>& keep) = 0;
};

}  // namespace quorl::core::kernel::port::textversion
