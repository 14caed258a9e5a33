/*
 * Derives from a query tree the restrictions that hold for its chunk-level conditions, and
 * resolves link targets, file names and related notes. Walk carries down the document-only nodes
 * that must hold beside a leaf; ScopeOf then turns the contexts gathered for a condition into one
 * predicate plus path prefixes, source kinds and set indexes. Contexts hold pointers into the
 * query's tree, so the query must stay alive and unchanged until its scopes are built; the scopes
 * hold copies of the nodes.
 */
#include "core/kernel/domain/searchquery/scope.h"

#include <algorithm>

#include "core/kernel/domain/searchquery/problems.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::domain::searchquery {

namespace {

using Context = std::vector<const Node*>;

bool IsDocumentOnly(const Node& node) {
  if (node.Operator == Operator::kLeaf) return !node.Leaf.IsChunkLevel();
  // True for a node without children, so an empty kAnd or kOr counts as document-only.
  return std::all_of(node.Children.begin(), node.Children.end(), IsDocumentOnly);
}

bool IsLeafOf(const Node& node, LeafKind kind) {
  return node.Operator == Operator::kLeaf && node.Leaf.Kind == kind && !node.IsNegated;
}

// Records under its condition index the context of each chunk-level leaf that is not negated. A
// condition used in two branches gets two contexts.
void Walk(const Node& node, const Context& context, std::vector<std::vector<Context>>& occurrences) {
  switch (node.Operator) {
    case Operator::kLeaf: {
      const int index = node.Leaf.ConditionIndex;
      if (node.Leaf.IsChunkLevel() && !node.IsNegated && index >= 0 &&
          static_cast<size_t>(index) < occurrences.size()) {
        occurrences[static_cast<size_t>(index)].push_back(context);
      }
      return;
    }
    case Operator::kAnd: {
      // Two passes, so that a document-only child restricts its siblings on either side of it. For
      // prefix a/ AND (w0 OR w1), both leaves get the a/ node as context.
      Context extended = context;
      for (const Node& child : node.Children) {
        if (IsDocumentOnly(child)) extended.push_back(&child);
      }
      for (const Node& child : node.Children) {
        if (!IsDocumentOnly(child)) Walk(child, extended, occurrences);
      }
      return;
    }
    default:
      // Alternatives do not restrict each other, so the context is passed on unchanged.
      for (const Node& child : node.Children) Walk(child, context, occurrences);
      return;
  }
}

std::vector<std::string> PrefixesOf(const Node& node) {
  if (IsLeafOf(node, LeafKind::kPathPrefix)) return {node.Leaf.Prefix};
  if (node.Operator != Operator::kOr || node.Children.empty()) return {};
  std::vector<std::string> out;
  for (const Node& child : node.Children) {
    // One child of another sort voids the whole list: prefix a/ OR kind pdf also admits pdf files
    // outside a/.
    if (!IsLeafOf(child, LeafKind::kPathPrefix)) return {};
    if (std::find(out.begin(), out.end(), child.Leaf.Prefix) == out.end()) out.push_back(child.Leaf.Prefix);
  }
  return out;
}

std::vector<std::string> FirstPrefixes(const Context& context) {
  // The nodes of a context hold together, so the prefixes of one are enough to narrow; the others
  // still apply through the predicate.
  for (const Node* node : context) {
    auto prefixes = PrefixesOf(*node);
    if (!prefixes.empty()) return prefixes;
  }
  return {};
}

std::vector<SourceKind> SourceKindsOf(const Context& context) {
  for (const Node* node : context) {
    if (!IsLeafOf(*node, LeafKind::kKinds) || node->Leaf.Kinds.empty()) continue;
    const bool first_is_note = node->Leaf.Kinds[0] == "note";
    // Kinds narrow only when they lie on one side: pdf and epub give file, but note with pdf gives
    // nothing and the next node is tried.
    const bool same = std::all_of(node->Leaf.Kinds.begin(), node->Leaf.Kinds.end(),
                                  [&](const std::string& k) { return (k == "note") == first_is_note; });
    if (same) return {SourceKind(first_is_note ? "note" : "file")};
  }
  return {};
}

std::vector<int> SetIndexesOf(const Context& context) {
  std::vector<int> out;
  for (const Node* node : context) {
    if (IsLeafOf(*node, LeafKind::kSet)) out.push_back(node->Leaf.SetIndex);
    // Looks one level into a conjunction, since GetDocumentScope passes a document-only kAnd root
    // as a single node.
    if (node->Operator == Operator::kAnd) {
      for (const Node& child : node->Children) {
        if (IsLeafOf(child, LeafKind::kSet)) out.push_back(child.Leaf.SetIndex);
      }
    }
  }
  return out;
}

Node Conjunction(const Context& context) {
  Node out{Operator::kAnd, {}, {}, false};
  for (const Node* node : context) out.Children.push_back(*node);
  return out;
}

Scope SingleScope(const Context& context, Node predicate) {
  return Scope{std::move(predicate), FirstPrefixes(context), SourceKindsOf(context), SetIndexesOf(context)};
}

template <typename T>
void AppendDistinct(std::vector<T>& to, const std::vector<T>& from) {
  for (const T& item : from) {
    if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
  }
}

Scope ScopeOf(const std::vector<Context>& occurrences) {
  // An occurrence with no context can match anywhere, which lifts the restriction for the whole
  // condition. A condition that occurs only negated also lands here, because Walk recorded nothing
  // for it.
  const bool unrestricted =
      occurrences.empty() ||
      std::any_of(occurrences.begin(), occurrences.end(), [](const Context& c) { return c.empty(); });
  if (unrestricted) return Scope{Node{Operator::kAnd, {}, {}, false}, {}, {}, {}};
  if (occurrences.size() == 1) return SingleScope(occurrences[0], Conjunction(occurrences[0]));

  Scope scope;
  scope.Predicate = Node{Operator::kOr, {}, {}, false};
  bool every_prefix = true;
  bool every_kind = true;
  for (const Context& context : occurrences) {
    scope.Predicate.Children.push_back(Conjunction(context));
    const auto prefixes = FirstPrefixes(context);
    const auto kinds = SourceKindsOf(context);
    // The union of prefixes or kinds is valid only if each occurrence supplies some. With a/ from
    // one and none from the other, keeping a/ would lose matches of the second.
    every_prefix = every_prefix && !prefixes.empty();
    every_kind = every_kind && !kinds.empty();
    AppendDistinct(scope.PathPrefixes, prefixes);
    AppendDistinct(scope.SourceKinds, kinds);
  }
  if (!every_prefix) scope.PathPrefixes.clear();
  if (!every_kind) scope.SourceKinds.clear();
  // SetIndexes stays empty for several occurrences; their sets restrict through the predicate
  // alone.
  return scope;
}

std::string_view LastElement(std::string_view cleaned) {
  if (cleaned == "/") return cleaned;
  const size_t slash = cleaned.rfind('/');
  return slash == std::string_view::npos ? cleaned : cleaned.substr(slash + 1);
}

}  // namespace

std::vector<Scope> GetScopes(const Query& query) {
  std::vector<std::vector<Context>> occurrences(query.Conditions.size());
  Walk(query.Root, Context{}, occurrences);
  std::vector<Scope> out;
  out.reserve(occurrences.size());
  for (const auto& occ : occurrences) out.push_back(ScopeOf(occ));
  return out;
}

Scope GetDocumentScope(const Query& query) {
  Context nodes;
  // A disjunction with a chunk-level branch yields no nodes, as a document may match through that
  // branch alone. The whole root is the predicate in each case.
  if (IsDocumentOnly(query.Root)) {
    nodes.push_back(&query.Root);
  } else if (query.Root.Operator == Operator::kAnd) {
    for (const Node& child : query.Root.Children) {
      if (IsDocumentOnly(child)) nodes.push_back(&child);
    }
  }
  return SingleScope(nodes, query.Root);
}

base::Result<std::string> ChooseTarget(std::string_view target, const std::vector<std::string>& candidates) {
  auto [path, ambiguous] = shared::note::domain::ChooseMatch("", target, candidates);
  if (!ambiguous) return path;
  // Sorted so that the error lists the paths alike whatever the order of the candidates.
  std::vector<std::string> sorted = candidates;
  std::sort(sorted.begin(), sorted.end());
  return base::Fail(base::MakeError<AmbiguousTargetError>(std::string(target), std::move(sorted)));
}

std::string CleanPath(std::string_view path) {
  // Judged without a leading "/" too, so that "/../x" does not become "x".
  std::string_view relative = path;
  while (relative.starts_with('/')) relative.remove_prefix(1);
  const std::string escape = shared::note::domain::CleanPath(relative);
  if (escape == ".." || escape.starts_with("../")) return std::string(path);
  // Cleaning under a root gives exactly one leading slash to cut off: a/.. becomes "/" and then
  // the empty vault root.
  std::string rooted = shared::note::domain::CleanPath("/" + std::string(path));
  return rooted.substr(1);
}

std::string GetFileName(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const std::string cleaned = shared::note::domain::CleanPath(trimmed);
  return shared::note::domain::FoldName(LastElement(cleaned));
}

std::map<std::string, std::vector<std::string>> GroupFilesByName(const std::vector<std::string>& paths) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& p : paths) out[GetFileName(p)].push_back(p);
  return out;
}

std::string ChooseFile(std::string_view from, std::string_view scheme, std::string_view value,
                       const std::map<std::string, std::vector<std::string>>& files_by_name) {
  if (scheme != "name" && scheme != "asset") return "";
  const std::string cleaned = CleanPath(value);
  // The folded name finds the group, then ChooseMatch picks within it by the cleaned path and the
  // linking note. Its ambiguity flag is ignored, so several matches still give a file.
  const auto it = files_by_name.find(GetFileName(cleaned));
  if (it == files_by_name.end()) return "";
  return shared::note::domain::ChooseMatch(from, cleaned, it->second).first;
}

std::vector<std::string> GetRelatives(LinkDirection direction, std::string_view link_type,
                                      const shared::note::domain::VaultID& vault, const LinkLists& links,
                                      const LinkLists& backlinks) {
  const bool down = direction == LinkDirection::kDown;
  // A relation may be written at either end: for kUp, the note's own parent links give To, and
  // child links that point at it give From.
  const std::string_view own_role = down ? "child" : "parent";
  const std::string_view back_role = down ? "parent" : "child";
  std::vector<std::string> out;
  for (const auto& list : links) {
    if (!list) continue;
    for (const auto& link : *list) {
      if (!(link.Role == own_role) || (!link_type.empty() && link.Type != link_type)) continue;
      if (link.To.empty() || !(link.ToVault.empty() || link.ToVault == vault)) continue;
      out.push_back(link.To);
    }
  }
  for (const auto& list : backlinks) {
    if (!list) continue;
    for (const auto& link : *list) {
      if (!(link.Role == back_role) || (!link_type.empty() && link.Type != link_type)) continue;
      // From is taken whatever ToVault says; the vault is tested only for the note's own links.
      out.push_back(link.From);
    }
  }
  std::sort(out.begin(), out.end());
  // Removes only equal neighbours, so the sort must come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace quorl::core::kernel::domain::searchquery
