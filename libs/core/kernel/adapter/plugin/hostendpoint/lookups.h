// What plugins ask the index about the notes of a vault through the host
// vault service: references, types, named and typed paths, links and
// backlinks, pages of stored frontmatter and of the change feed.
// NoteLookups is the port the composition lends over the query use cases.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/filechange/filechange.h"
#include "core/kernel/domain/frontmatter/frontmatter.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

using shared::note::domain::VaultID;

class NoteLookups {
 public:
  virtual ~NoteLookups() = default;
  // The notes at the paths; a path without a note is absent.
  virtual base::Result<std::unordered_map<std::string, shared::note::domain::NoteRef>> GetNotes(
      const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) const = 0;
  virtual base::Result<std::unordered_map<std::string, shared::note::domain::NoteType>> GetTypes(
      const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) const = 0;
  virtual base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx, const VaultID& vault,
                                                               std::string_view name) const = 0;
  virtual base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx, const VaultID& vault,
                                                                const std::string& type) const = 0;
  virtual base::Result<std::vector<shared::note::domain::ResolvedLink>> GetLinks(const base::Context& ctx,
                                                                                 const VaultID& vault,
                                                                                 const std::string& path) const = 0;
  virtual base::Result<std::vector<shared::note::domain::Backlink>> GetBacklinks(const base::Context& ctx,
                                                                                 const VaultID& vault,
                                                                                 const std::string& path) const = 0;
  virtual base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> ResolveLinks(
      const base::Context& ctx, const VaultID& vault, const std::string& from,
      const std::vector<std::string>& addresses) const = 0;
  // Fails wrapping the use case's "invalid frontmatter query" for a query
  // over its limits.
  virtual base::Result<domain::frontmatter::Page> ReadFrontmatter(const base::Context& ctx, const VaultID& vault,
                                                                  const domain::frontmatter::Query& query) const = 0;
  // Fails wrapping "invalid file change query" for a bad limit or events.
  virtual base::Result<domain::filechange::Page> ListFileChanges(const base::Context& ctx, const VaultID& vault,
                                                                 const domain::filechange::Query& query) const = 0;
  // Whether the plugin takes the file: the changes of other files are not
  // its to see.
  virtual bool IsTakingFile(const std::string& pluginID, std::string_view path,
                            const std::vector<std::string>& noteTypes) const = 0;
};

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
