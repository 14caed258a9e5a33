// Where the candidates of a condition may lie, and the files link targets name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "shared/note/domain/link.h"

namespace quorl::core::kernel::domain::searchquery {

// One scope per entry of the query's Conditions, in order.
std::vector<Scope> GetScopes(const Query& query);

// The scope of the query's document conditions.
Scope GetDocumentScope(const Query& query);

// The path the target names; empty for no candidates; an AmbiguousTargetError
// when several remain.
base::Result<std::string> ChooseTarget(std::string_view target, const std::vector<std::string>& candidates);

// The vault path cleaned lexically; a path that leaves the vault comes back
// unchanged, never as a path inside it. The vault root is "".
std::string CleanPath(std::string_view path);

// The folded last element of the cleaned path.
std::string GetFileName(std::string_view path);

// Folded file name to the paths with that name, in input order.
std::map<std::string, std::vector<std::string>> GroupFilesByName(const std::vector<std::string>& paths);

// The file a name or asset link of the note at from points to, or "".
std::string ChooseFile(std::string_view from, std::string_view scheme, std::string_view value,
                       const std::map<std::string, std::vector<std::string>>& files_by_name);

// Lists of links as a reader shares them, one per note; a null list holds
// none.
using LinkLists = std::vector<std::shared_ptr<const std::vector<shared::note::domain::ResolvedLink>>>;

// The sorted, distinct paths of the notes directly above (kUp) or under
// (kDown) any of the target notes, from their own links and their backlinks.
std::vector<std::string> GetRelatives(LinkDirection direction, std::string_view link_type,
                                      const shared::note::domain::VaultID& vault, const LinkLists& links,
                                      const LinkLists& backlinks);

}  // namespace quorl::core::kernel::domain::searchquery
