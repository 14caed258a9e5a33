// What is wrong in a vault, as the index holds it: the problems parsing
// turned up, notes whose frontmatter could not be read, name links that no
// note answers to, and name links whose target was a guess among several
// notes of one name.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/vault/problems.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::note {

using shared::note::domain::AmbiguousLink;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;
using shared::note::domain::VaultProblem;

// Each operation reads one whole vault through the read pool; a vault the
// index does not hold has no problems.
class Problems final : public port::vault::ProblemQueries {
 public:
  explicit Problems(platform::sqlite::DB read) : db_(std::move(read)) {}

  // Every stored parse problem, by note path and then in the order stored;
  // only Path and Detail are set.
  base::Result<std::vector<VaultProblem>> GetParseProblems(const base::Context& ctx, const VaultID& vault) override;
  // Every note whose frontmatter could not be read, with why, by path; only
  // Path and Detail are set.
  base::Result<std::vector<VaultProblem>> GetUnreadable(const base::Context& ctx, const VaultID& vault) override;
  // The name links that no note of the vault answers to, as written, by
  // source path and position. Identifiers and other schemes never dangle.
  base::Result<std::vector<ResolvedLink>> GetDanglingLinks(const base::Context& ctx, const VaultID& vault) override;
  // The name links whose choice among several notes of the name was a
  // guess: To is the chosen note and Candidates every note of the name.
  base::Result<std::vector<AmbiguousLink>> GetAmbiguousLinks(const base::Context& ctx, const VaultID& vault) override;

 private:
  base::Result<std::vector<VaultProblem>> GetProblems(const base::Context& ctx, const VaultID& vault,
                                                      std::string_view query);

  platform::sqlite::DB db_;
};

}  // namespace quorl::core::kernel::adapter::index::note
