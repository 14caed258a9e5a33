/*
 * Runs named checks over what the index holds of one vault and merges their findings into one
 * sorted list. Each checker turns rows from the shared ProblemQueries into VaultProblem values
 * stamped with its own name. Run first resolves the requested names to positions in the list, then
 * calls the checkers one after another, stopping at the first failure, and sorts what they found.
 * NewChecks wires the four checkers to a single queries object.
 */
#include "core/kernel/usecase/vaultcheck/checks.h"

#include <algorithm>

#include "base/format.h"

namespace quorl::core::kernel::usecase::vaultcheck {
namespace {

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first, so one part comes back bare and an empty
    // list gives an empty string.
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// A problem at a link's source, for the checks over links.
template <typename Link>
VaultProblem LinkProblem(const Link& link, Check kind) {
  // Detail and Candidates stay unset here; the calling check fills in what it has.
  VaultProblem p;
  p.Path = link.From;
  p.Kind = std::move(kind);
  p.Target = link.Target;
  return p;
}

// A check over the index's problem queries, which the checks share.
class QueryCheck : public Checker {
 public:
  // The opt-in flag is fixed per subclass and matters only when Run gets no names; a check that is
  // named runs either way.
  QueryCheck(Check name, bool opt_in, std::shared_ptr<port::vault::ProblemQueries> queries)
      : queries_(std::move(queries)), name_(std::move(name)), opt_in_(opt_in) {}
  Check Name() const override { return name_; }
  bool IsOptIn() const override { return opt_in_; }

 protected:
  std::shared_ptr<port::vault::ProblemQueries> queries_;

 private:
  Check name_;
  bool opt_in_;
};

class ParseCheck final : public QueryCheck {
 public:
  explicit ParseCheck(std::shared_ptr<port::vault::ProblemQueries> queries)
      : QueryCheck(Check("parse"), false, std::move(queries)) {}
  base::Result<std::vector<VaultProblem>> FindProblems(const base::Context& ctx, const Vault& vault) const override {
    QUORL_ASSIGN_OR_RETURN(auto problems, queries_->GetParseProblems(ctx, vault.ID));
    // Kind is overwritten whatever the query put there, because Run sorts by it and callers tell
    // the checks apart by it.
    for (VaultProblem& p : problems) p.Kind = Name();
    return problems;
  }
};

class FrontmatterCheck final : public QueryCheck {
 public:
  explicit FrontmatterCheck(std::shared_ptr<port::vault::ProblemQueries> queries)
      : QueryCheck(Check("frontmatter"), false, std::move(queries)) {}
  base::Result<std::vector<VaultProblem>> FindProblems(const base::Context& ctx, const Vault& vault) const override {
    QUORL_ASSIGN_OR_RETURN(auto problems, queries_->GetUnreadable(ctx, vault.ID));
    for (VaultProblem& p : problems) {
      p.Kind = Name();
      // The query's own reason is kept after the prefix, so the reader sees both the consequence
      // and where the YAML breaks.
      p.Detail = "the frontmatter is not YAML, so nothing may be written here: " + p.Detail;
    }
    return problems;
  }
};

class AmbiguousCheck final : public QueryCheck {
 public:
  explicit AmbiguousCheck(std::shared_ptr<port::vault::ProblemQueries> queries)
      : QueryCheck(Check("ambiguous"), false, std::move(queries)) {}
  base::Result<std::vector<VaultProblem>> FindProblems(const base::Context& ctx, const Vault& vault) const override {
    QUORL_ASSIGN_OR_RETURN(auto links, queries_->GetAmbiguousLinks(ctx, vault.ID));
    std::vector<VaultProblem> problems;
    for (const auto& link : links) {
      VaultProblem p = LinkProblem(link, Name());
      // The full list goes into the problem as data too, so a caller need not parse it back out of
      // the sentence.
      p.Candidates = link.Candidates;
      p.Detail = base::Sprintf("%s answers for %d notes, so this link reaches %s and would reach another if either moved: %s",
                               link.Target.Value, link.Candidates.size(), link.To, Join(link.Candidates, ", "));
      problems.push_back(std::move(p));
    }
    return problems;
  }
};

// Opt-in: a dangling link may be a note still to write.
class DanglingCheck final : public QueryCheck {
 public:
  explicit DanglingCheck(std::shared_ptr<port::vault::ProblemQueries> queries)
      : QueryCheck(Check("dangling"), true, std::move(queries)) {}
  base::Result<std::vector<VaultProblem>> FindProblems(const base::Context& ctx, const Vault& vault) const override {
    QUORL_ASSIGN_OR_RETURN(auto links, queries_->GetDanglingLinks(ctx, vault.ID));
    std::vector<VaultProblem> problems;
    for (const auto& link : links) {
      VaultProblem p = LinkProblem(link, Name());
      p.Detail = base::Sprintf("nothing in this vault answers to %s; writing the note it names is what mends it",
                               link.Target.Value);
      problems.push_back(std::move(p));
    }
    return problems;
  }
};

}  // namespace

std::vector<Check> Checks::Names() const {
  std::vector<Check> out;
  for (const auto& c : list_) out.push_back(c->Name());
  return out;
}

std::vector<Check> Checks::GetDefaultNames() const {
  std::vector<Check> out;
  for (const auto& c : list_) {
    if (!c->IsOptIn()) out.push_back(c->Name());
  }
  return out;
}

// Turns names into positions in list_, in the order asked for. One unknown name fails the whole
// request, and a name given twice yields its position twice, so its problems appear twice.
base::Result<std::vector<size_t>> Checks::GetWanted(const std::vector<Check>& names) const {
  std::vector<size_t> wanted;
  if (names.empty()) {
    for (size_t i = 0; i < list_.size(); ++i) {
      if (!list_[i]->IsOptIn()) wanted.push_back(i);
    }
    return wanted;
  }
  for (const Check& name : names) {
    auto it = std::ranges::find_if(list_, [&](const auto& c) { return c->Name() == name; });
    if (it == list_.end()) {
      // The message lists opt-in checks as well, since they are valid names here.
      std::vector<std::string> all;
      for (const auto& c : list_) all.push_back(c->Name().str());
      return base::Fail(base::Errorf("%q is not a check; the checks are %s", name.str(), Join(all, ", ")));
    }
    wanted.push_back(static_cast<size_t>(it - list_.begin()));
  }
  return wanted;
}

base::Result<std::vector<VaultProblem>> Checks::Run(const base::Context& ctx, const Vault& vault,
                                                    const std::vector<Check>& names) const {
  // Names are resolved before the loop, so a misspelt one costs no query.
  QUORL_ASSIGN_OR_RETURN(std::vector<size_t> wanted, GetWanted(names));
  std::vector<VaultProblem> all;
  for (size_t i : wanted) {
    auto found = list_[i]->FindProblems(ctx, vault);
    // The check's name is put in front and the cause is wrapped, so base::Is still finds the
    // original error. Problems gathered from earlier checks are dropped.
    if (!found) return base::Fail(base::Errorf("%s: %w", list_[i]->Name().str(), found.error()));
    std::ranges::move(*found, std::back_inserter(all));
  }
  // Stability keeps a check's problems for one note in the order its query gave them. With c/y.md
  // both ambiguous and dangling, the path ties and "ambiguous" sorts before "dangling", whichever
  // was asked for first.
  std::ranges::stable_sort(all, [](const VaultProblem& a, const VaultProblem& b) {
    if (a.Path != b.Path) return a.Path < b.Path;
    return a.Kind.view() < b.Kind.view();
  });
  return all;
}

Checks NewChecks(std::shared_ptr<port::vault::ProblemQueries> queries) {
  // The pointer is copied into each checker, not moved, as all four need it. This order is the one
  // that Names, GetDefaultNames and the unknown-name message show.
  return Checks({
      std::make_shared<ParseCheck>(queries),
      std::make_shared<FrontmatterCheck>(queries),
      std::make_shared<AmbiguousCheck>(queries),
      std::make_shared<DanglingCheck>(queries),
  });
}

}  // namespace quorl::core::kernel::usecase::vaultcheck
