// Vault checks: named looks at what the index knows of one vault, each
// reporting problems a user or an agent can mend. They read the index only,
// never the vault's files.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/vault/problems.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vaultcheck {

using shared::note::domain::Check;
using shared::note::domain::Vault;
using shared::note::domain::VaultProblem;

class Checker {
 public:
  virtual ~Checker() = default;
  virtual Check Name() const = 0;
  // True when the check runs only when named.
  virtual bool IsOptIn() const = 0;
  virtual base::Result<std::vector<VaultProblem>> FindProblems(const base::Context& ctx, const Vault& vault) const = 0;
};

// The checkers in a fixed order.
class Checks final : public port::vault::ProblemChecks {
 public:
  explicit Checks(std::vector<std::shared_ptr<const Checker>> list) : list_(std::move(list)) {}

  // Every check's name, in list order.
  std::vector<Check> Names() const;
  // The names of the checks that are not opt-in, in list order.
  std::vector<Check> GetDefaultNames() const override;
  // The problems of the named checks (names matched exactly; none named:
  // the checks that are not opt-in), sorted stably by path, then kind.
  base::Result<std::vector<VaultProblem>> Run(const base::Context& ctx, const Vault& vault,
                                              const std::vector<Check>& names) const override;

 private:
  base::Result<std::vector<size_t>> GetWanted(const std::vector<Check>& names) const;

  std::vector<std::shared_ptr<const Checker>> list_;
};

// "parse", "frontmatter", "ambiguous" and the opt-in "dangling", over the
// index's problem queries.
Checks NewChecks(std::shared_ptr<port::vault::ProblemQueries> queries);

}  // namespace quorl::core::kernel::usecase::vaultcheck
