/*
 * Answers what is wrong in one vault by reading rows of the index. Parse problems and unreadable
 * frontmatter share one private method and differ only in the statement they hand it, while
 * dangling links are read as links in the form they were written. Ambiguous links need more work:
 * a statement yields links, and the choice among the notes of that name is then made again in C++
 * for each link. A vault the index has no row for gives an empty list, not an error.
 */
#include "core/kernel/adapter/index/note/problems.h"

#include <optional>

#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/note/resolution.h"
#include "core/kernel/adapter/index/note/rows.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "platform/sqlite/rows.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using platform::sqlite::ForEach;
using platform::sqlite::Rows;

}  // namespace

base::Result<std::vector<VaultProblem>> Problems::GetProblems(const base::Context& ctx, const VaultID& vault,
                                                              std::string_view query) {
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, db_, vault));
  std::vector<VaultProblem> problems;
  if (!row) return problems;
  // The statement passed in must take the vault row as its single parameter and select path and
  // then detail, because Scan fills the two fields by position.
  QUORL_ASSIGN_OR_RETURN(Rows rows, db_.QueryContext(ctx, query, {*row}));
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    VaultProblem problem;
    QUORL_RETURN_IF_ERROR(rows.Scan(problem.Path, problem.Detail));
    problems.push_back(std::move(problem));
    return base::Ok();
  }));
  return problems;
}

base::Result<std::vector<VaultProblem>> Problems::GetParseProblems(const base::Context& ctx, const VaultID& vault) {
  return GetProblems(ctx, vault, internal::Statement("problems"));
}

base::Result<std::vector<VaultProblem>> Problems::GetUnreadable(const base::Context& ctx, const VaultID& vault) {
  return GetProblems(ctx, vault, internal::Statement("frontmatter_errors"));
}

base::Result<std::vector<ResolvedLink>> Problems::GetDanglingLinks(const base::Context& ctx, const VaultID& vault) {
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, db_, vault));
  if (!row) return std::vector<ResolvedLink>();
  QUORL_ASSIGN_OR_RETURN(Rows rows, db_.QueryContext(ctx, internal::Statement("dangling"), {*row}));
  return internal::ReadLinksAsWritten(rows);
}

base::Result<std::vector<AmbiguousLink>> Problems::GetAmbiguousLinks(const base::Context& ctx, const VaultID& vault) {
  using Answer = std::vector<AmbiguousLink>;
  // No shared cache: a check reads what the index holds now.
  return RunResolution<Answer>(
      ctx, db_, nullptr, vault,
      [&](Resolution& r) -> base::Result<Answer> {
        QUORL_ASSIGN_OR_RETURN(Rows rows, r.statements.QueryContext(ctx, internal::Statement("shared_name_links"),
                                                                    {r.vault, r.vault}));
        QUORL_ASSIGN_OR_RETURN(std::vector<ResolvedLink> links, internal::ReadLinksAsWritten(rows));
        Answer answer;
        for (ResolvedLink& link : links) {
          QUORL_ASSIGN_OR_RETURN(std::vector<std::string> candidates, GetCandidates(ctx, r, link.Target.Value));
          // ChooseMatch decides from the source path as well as the name, so a link that its
          // folder or path settles is dropped here. With a/Topic.md and b/Topic.md as candidates,
          // Topic linked from a/x.md is settled, but from c/y.md it is a guess and is kept with To
          // set to a/Topic.md.
          auto [path, ambiguous] = shared::note::domain::ChooseMatch(link.From, link.Target.Value, candidates);
          if (!ambiguous) continue;
          AmbiguousLink out;
          // Moves the whole ResolvedLink part in one step. It has to come before To, IsAmbiguous
          // and ToVault are set, since the assignment would overwrite them, and after ChooseMatch,
          // which still reads the link.
          static_cast<ResolvedLink&>(out) = std::move(link);
          out.To = std::move(path);
          out.IsAmbiguous = true;
          out.ToVault = r.vaultID;
          out.Candidates = std::move(candidates);
          answer.push_back(std::move(out));
        }
        return answer;
      },
      Answer());
}

}  // namespace quorl::core::kernel::adapter::index::note
