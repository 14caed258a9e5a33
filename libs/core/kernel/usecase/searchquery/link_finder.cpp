/*
 * Turns one link condition into a sorted set of document paths. FindLinkSet finds the function the
 * condition names, resolves the target text to a note, a file or an address, and then collects the
 * links to it, the links from it, or its relatives. The two link searches test each link with
 * PassesFilters, while the walk over relatives leaves the type to GetRelatives. ResolveFile and
 * both link searches share the grouped file list that Files keeps in files_. Problems with the
 * target come back as errors that GetTargetMessage can tell from other failures.
 */
#include "core/kernel/usecase/searchquery/link_finder.h"

#include <utility>

#include "base/format.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/domain/searchquery/scope.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace nd = shared::note::domain;

// ResolveTarget and ResolveFile wrap this with %w and add the detail, so base::Is still recognises
// it under the longer message.
QUORL_DEFINE_ERROR(ErrNoTarget, kNotFound, "no note or indexed file answers to the target")

std::optional<std::string> GetTargetMessage(const base::Error& err) {
  // The first two kinds give their own message, without any text a caller has wrapped around them.
  // ErrNoTarget gives the whole err.Message(), because its detail, such as ": Nowhere", sits in
  // the wrapping error.
  if (auto* ambiguous = base::As<sq::AmbiguousTargetError>(err)) return ambiguous->Message();
  if (auto* target = base::As<TargetError>(err)) return target->Text;
  if (base::Is(err, ErrNoTarget())) return err.Message();
  return std::nullopt;
}

namespace {

// An empty Role or LinkType accepts every link; otherwise the match is exact. With no role and
// LinkType "cites", a "cites" link passes whatever its role and an untyped link does not.
bool PassesFilters(const sq::LinkFunction& function, const sq::SetCondition& condition,
                   const nd::ResolvedLink& link) {
  return (function.Role.empty() || function.Role == link.Role) &&
         (condition.LinkType.empty() || condition.LinkType == link.Type);
}

}  // namespace

// The returned pointer leads into files_, which is not reassigned once filled, so it holds as long
// as this finder stays in place. A failed read returns before the assignment and the next call
// reads again; an empty list counts as read.
base::Result<const LinkFinder::FilesByName*> LinkFinder::Files(const base::Context& ctx) {
  if (!files_) {
    QUORL_ASSIGN_OR_RETURN(auto paths, links_.ListFilePaths(ctx, req_.Vault.ID));
    files_ = sq::GroupFilesByName(paths);
  }
  return &*files_;
}

// The scheme decides where to look. A bare name tries notes first and files second, so a note
// hides a file that answers to the same text, and an ambiguous note name fails before any file is
// considered.
base::Result<LinkFinder::Target> LinkFinder::ResolveTarget(const base::Context& ctx, const std::string& text) {
  const nd::Address address = nd::ParseAddress(text);
  if (address.Scheme == nd::kSchemeName) {
    QUORL_ASSIGN_OR_RETURN(auto candidates, links_.GetNoteCandidates(ctx, req_.Vault.ID, address));
    QUORL_ASSIGN_OR_RETURN(std::string chosen, sq::ChooseTarget(address.Value, candidates));
    if (!chosen.empty()) return Target{TargetKind::kNote, std::move(chosen), {}};
    // The original text goes along just for the error message, so the user sees the target as it
    // was written.
    return ResolveFile(ctx, address.Value, text);
  }
  if (address.Scheme == nd::kSchemeNote) {
    // An identifier has no fallback to files and no choice by path: the first candidate is taken,
    // and an empty list is an error.
    QUORL_ASSIGN_OR_RETURN(auto candidates, links_.GetNoteCandidates(ctx, req_.Vault.ID, address));
    if (candidates.empty()) {
      return base::Fail(base::Errorf("%w: no note with identifier %s in this vault", ErrNoTarget(), address.Value));
    }
    return Target{TargetKind::kNote, std::move(candidates.front()), {}};
  }
  if (address.Scheme == "asset") return ResolveFile(ctx, address.Value, text);
  // Any other scheme is accepted without a lookup, so an address nobody links to gives an empty
  // set rather than ErrNoTarget.
  return Target{TargetKind::kAddress, {}, address.String()};
}

// Narrows the search to the files grouped under the target's file name, then lets ChooseTarget
// pick by the cleaned path. For "scans/letter.pdf" just the files sharing that last name compete.
// Several matches can fail as ambiguous; no match is ErrNoTarget.
base::Result<LinkFinder::Target> LinkFinder::ResolveFile(const base::Context& ctx, const std::string& value,
                                                         const std::string& text) {
  QUORL_ASSIGN_OR_RETURN(const FilesByName* files, Files(ctx));
  const std::string cleaned = sq::CleanPath(value);
  // A named empty list makes both arms of the conditional below const lvalues, so choosing between
  // them copies no group.
  static const std::vector<std::string> kNone;
  auto group = files->find(sq::GetFileName(cleaned));
  QUORL_ASSIGN_OR_RETURN(std::string chosen,
                         sq::ChooseTarget(cleaned, group == files->end() ? kNone : group->second));
  if (chosen.empty()) return base::Fail(base::Errorf("%w: %s", ErrNoTarget(), text));
  return Target{TargetKind::kFile, std::move(chosen), {}};
}

base::Result<std::set<std::string>> LinkFinder::FindLinkSet(const base::Context& ctx,
                                                           const sq::SetCondition& condition) {
  std::optional<sq::LinkFunction> function = sq::FindLinkFunction(condition.Function);
  if (!function) return base::Fail(base::Errorf("%s is not a link function", condition.Function));
  QUORL_ASSIGN_OR_RETURN(Target target, ResolveTarget(ctx, condition.Target));
  // Links to a target make sense for all three kinds, so this comes before the switch; the
  // remaining directions need a note to start from.
  if (function->Direction == sq::LinkDirection::kTo) return FindLinksTo(ctx, *function, condition, target);
  switch (target.Kind) {
    case TargetKind::kNote:
      if (function->Direction == sq::LinkDirection::kFrom) return FindLinksFrom(ctx, *function, condition, target.Path);
      return FindRelatives(ctx, *function, condition, target.Path);
    case TargetKind::kFile:
      return std::set<std::string>{};  // a file links nowhere and has no relatives
    case TargetKind::kAddress:
      break;
  }
  return base::Fail(base::MakeError<TargetError>(
      base::Sprintf("the target of %s is not a note: %s", function->Name, target.Address)));
}

// A note is found through its resolved backlinks. Files and addresses have none, so their links
// are fetched by folded name and each is then checked against the exact target.
base::Result<std::set<std::string>> LinkFinder::FindLinksTo(const base::Context& ctx,
                                                           const sq::LinkFunction& function,
                                                           const sq::SetCondition& condition, const Target& target) {
  std::set<std::string> out;
  if (target.Kind == TargetKind::kNote) {
    QUORL_ASSIGN_OR_RETURN(auto backlinks, links_.GetBacklinksOf(ctx, req_.Vault.ID, {target.Path}));
    if (auto it = backlinks.find(target.Path); it != backlinks.end()) {
      for (const auto& link : it->second) {
        if (PassesFilters(function, condition, link)) out.insert(link.From);
      }
    }
    return out;
  }
  const bool to_address = target.Kind == TargetKind::kAddress;
  const std::string name = to_address ? nd::ParseAddress(target.Address).Value : target.Path;
  QUORL_ASSIGN_OR_RETURN(auto links, links_.ListLinksByName(ctx, req_.Vault.ID, nd::FoldName(nd::LinkName(name))));
  // Stays null for an address, whose branch of the comparison below never dereferences it, so
  // address queries need no file list.
  const FilesByName* files = nullptr;
  if (!to_address) {
    QUORL_ASSIGN_OR_RETURN(files, Files(ctx));
  }
  for (const auto& link : links) {
    if (!PassesFilters(function, condition, link)) continue;
    // The name is too coarse to decide alone: it carries no scheme, so http and https forms of one
    // address can both come back. An address must equal the written target in full, and a file
    // must be the one the link itself would choose.
    const bool counts = to_address ? link.Target.String() == target.Address
                                   : sq::ChooseFile(link.From, link.Target.Scheme, link.Target.Value, *files) ==
                                         target.Path;
    if (counts) out.insert(link.From);
  }
  return out;
}

base::Result<std::set<std::string>> LinkFinder::FindLinksFrom(const base::Context& ctx,
                                                             const sq::LinkFunction& function,
                                                             const sq::SetCondition& condition,
                                                             const std::string& note) {
  QUORL_ASSIGN_OR_RETURN(auto links, links_.GetLinksOf(ctx, req_.Vault.ID, {note}));
  std::set<std::string> out;
  auto it = links.find(note);
  if (it == links.end()) return out;
  for (const auto& link : it->second) {
    if (!PassesFilters(function, condition, link)) continue;
    // A resolved link ends here even when it leads to another vault; falling through would look
    // for a local file of that name. An empty ToVault means this vault.
    if (!link.To.empty()) {
      if (link.ToVault.empty() || link.ToVault == req_.Vault.ID) out.insert(link.To);
      continue;
    }
    // Asked for inside the loop so that a note with resolved links alone never causes the file
    // list to be read.
    QUORL_ASSIGN_OR_RETURN(const FilesByName* files, Files(ctx));
    std::string file = sq::ChooseFile(link.From, link.Target.Scheme, link.Target.Value, *files);
    if (!file.empty()) out.insert(std::move(file));
  }
  return out;
}

base::Result<std::set<std::string>> LinkFinder::FindRelatives(const base::Context& ctx,
                                                             const sq::LinkFunction& function,
                                                             const sq::SetCondition& condition,
                                                             const std::string& start) {
  // Holding the start from the beginning keeps it out of the result and ends cycles, since a path
  // already seen never enters the next frontier.
  std::set<std::string> seen{start};
  std::set<std::string> out;
  std::vector<std::string> frontier{start};
  // One links read and one backlinks read per level for the whole frontier;
  // the walk iterates, so depth costs no stack.
  for (int step = 1; !frontier.empty(); ++step) {
    // Shared, not copied: the walk keeps no list.
    QUORL_ASSIGN_OR_RETURN(auto links, links_.GetSharedLinksOf(ctx, req_.Vault.ID, frontier));
    QUORL_ASSIGN_OR_RETURN(auto backlinks, links_.GetSharedBacklinksOf(ctx, req_.Vault.ID, frontier));
    std::vector<std::string> relatives =
        sq::GetRelatives(function.Direction, condition.LinkType, req_.Vault.ID, links, backlinks);
    std::vector<std::string> fresh;
    for (std::string& path : relatives) {
      if (seen.insert(path).second) fresh.push_back(std::move(path));
    }
    // Finding nothing new past the limit is fine. With a limit of 16, a chain of 16 steps makes a
    // 17th read that comes back empty and succeeds, while a chain of 17 finds a note at step 17
    // and fails.
    if (!fresh.empty() && step > req_.Limits.MaxLinkDepth) {
      return base::Fail(base::Errorf("%w: the hierarchy of %s is deeper than %d steps (MaxLinkDepth)",
                                     sq::ErrExceedsLimit(), start, req_.Limits.MaxLinkDepth));
    }
    // The start counts too, so ten relatives need a limit of 11. A negative limit is raised to
    // zero first, as the cast would otherwise turn it into a huge one.
    if (seen.size() > static_cast<size_t>(std::max(req_.Limits.MaxDocuments, 0))) {
      return base::Fail(base::Errorf("%w: the hierarchy of %s holds more than %d notes (MaxDocuments)",
                                     sq::ErrExceedsLimit(), start, req_.Limits.MaxDocuments));
    }
    // Copied into the result before the move below empties it. Functions that are not transitive
    // stop after this first level.
    out.insert(fresh.begin(), fresh.end());
    if (!function.IsTransitive) break;
    frontier = std::move(fresh);
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::searchquery
