// What the vault checks read of the index, and the checks as the vault
// problems use cases reach them.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::vault {

using shared::note::domain::AmbiguousLink;
using shared::note::domain::Check;
using shared::note::domain::ResolvedLink;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using shared::note::domain::VaultProblem;

// A vault the index does not hold has no problems: every query answers an
// empty list for it.
class ParseProblems {
 public:
  virtual ~ParseProblems() = default;
  // What parsing each note turned up, by path and then in the order kept;
  // only Path and Detail are set.
  virtual base::Result<std::vector<VaultProblem>> GetParseProblems(const base::Context& ctx,
                                                                   const VaultID& vault) = 0;
};

class ProblemQueries : public virtual ParseProblems {
 public:
  // The notes whose frontmatter is not YAML, with the reader's message as
  // Detail, by path.
  virtual base::Result<std::vector<VaultProblem>> GetUnreadable(const base::Context& ctx, const VaultID& vault) = 0;
  // The name links nothing answers to, by holding note and position.
  virtual base::Result<std::vector<ResolvedLink>> GetDanglingLinks(const base::Context& ctx,
                                                                   const VaultID& vault) = 0;
  // The name links whose target was chosen among several notes.
  virtual base::Result<std::vector<AmbiguousLink>> GetAmbiguousLinks(const base::Context& ctx,
                                                                     const VaultID& vault) = 0;
};

// The named checks of a vault.
class ProblemChecks {
 public:
  virtual ~ProblemChecks() = default;
  // The problems of the named checks (none named: the default set), sorted.
  virtual base::Result<std::vector<VaultProblem>> Run(const base::Context& ctx, const Vault& vault,
                                                      const std::vector<Check>& names) const = 0;
  // The checks that run when none is named.
  virtual std::vector<Check> GetDefaultNames() const = 0;
};

}  // namespace quorl::core::kernel::port::vault
