// Reading the links between notes from the index.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::notequery {

using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;

class LinkQueries {
 public:
  virtual ~LinkQueries() = default;
  // The links written in the note at path, resolved, in the note's order.
  virtual base::Result<std::vector<ResolvedLink>> GetLinks(const base::Context& ctx, const VaultID& vault,
                                                           const std::string& path) = 0;
  // The links of the vault that resolve to the note at path.
  virtual base::Result<std::vector<ResolvedLink>> GetBacklinks(const base::Context& ctx, const VaultID& vault,
                                                               const std::string& path) = 0;
  // The addresses, written in the note at path, that resolve, each under its
  // text exactly as given.
  virtual base::Result<std::unordered_map<std::string, ResolvedLink>> ResolveLinks(
      const base::Context& ctx, const VaultID& vault, const std::string& path,
      const std::vector<std::string>& addresses) = 0;
};

}  // namespace quorl::core::kernel::port::notequery
