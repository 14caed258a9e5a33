#include "core/kernel/usecase/searchquery/documents.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/task_group.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/match.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/domain/searchquery/scope.h"
#include "core/kernel/usecase/searchquery/places.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace {

bool IsDocumentLeaf(const sq::Leaf& leaf) {
  switch (leaf.Kind) {
    case sq::LeafKind::kKinds:
    case sq::LeafKind::kPathPrefix:
    case sq::LeafKind::kAttribute:
    case sq::LeafKind::kSet:
    case sq::LeafKind::kCall:
      return true;
    default:
      return false;
  }
}

bool HasPositiveDocumentLeaf(const sq::Node& node) {
  if (node.Operator == sq::Operator::kLeaf) return !node.IsNegated && IsDocumentLeaf(node.Leaf);
  return std::any_of(node.Children.begin(), node.Children.end(), HasPositiveDocumentLeaf);
}

// Whether node can hold for a document without any passage, as
// IsDocumentMatch reads it: a positive passage leaf never does, a negated
// meaning leaf always does, a negated words leaf and a document leaf may
// either way.
struct Possible {
  bool holds = false;
  bool fails = false;
};
Possible PossibleWithoutPassages(const sq::Node& node) {
  switch (node.Operator) {
    case sq::Operator::kLeaf:
      if (node.Leaf.IsChunkLevel()) {
        if (!node.IsNegated) return {false, true};
        if (node.Leaf.Kind == sq::LeafKind::kWords) return {true, true};
        return {true, false};
      }
      return {true, true};
    case sq::Operator::kAnd: {
      Possible out{true, false};
      for (const sq::Node& child : node.Children) {
        const Possible p = PossibleWithoutPassages(child);
        out.holds = out.holds && p.holds;
        out.fails = out.fails || p.fails;
      }
      return out;
    }
    case sq::Operator::kOr: {
      Possible out{false, true};
      for (const sq::Node& child : node.Children) {
        const Possible p = PossibleWithoutPassages(child);
        out.holds = out.holds || p.holds;
        out.fails = out.fails && p.fails;
      }
      return out;
    }
    default:
      return {false, true};
  }
}

bool HasAttributeLeaf(const sq::Node& node) {
  if (node.Operator == sq::Operator::kLeaf) return node.Leaf.Kind == sq::LeafKind::kAttribute;
  return std::any_of(node.Children.begin(), node.Children.end(), HasAttributeLeaf);
}

// The operands of a property condition that holds only for a value equal
// to one of them or a list holding one, when they are all texts; none
// otherwise.
std::optional<std::vector<std::string>> TextsOfEquality(const sq::SetCondition& condition) {
  switch (condition.Comparison) {
    case sq::Comparison::kEqual:
    case sq::Comparison::kIn:
    case sq::Comparison::kHasItem:
      break;
    default:
      return std::nullopt;
  }
  if (condition.Operands.empty()) return std::nullopt;
  std::vector<std::string> texts;
  for (const sq::Value& operand : condition.Operands) {
    if (operand.Kind != sq::ValueKind::kText) return std::nullopt;
    texts.push_back(operand.Text);
  }
  return texts;
}

bool IsPropertyCondition(const sq::SetCondition& condition) {
  return condition.Function != "hasHeading" && !sq::FindLinkFunction(condition.Function).has_value();
}

// The sets every document of the answer is in: the root's own, or those of
// the positive set leaves the root's "and" holds directly.
std::vector<bool> RequiredSets(const sq::Node& root, size_t sets) {
  std::vector<bool> required(sets, false);
  auto take = [&](const sq::Node& node) {
    if (node.Operator != sq::Operator::kLeaf || node.IsNegated || node.Leaf.Kind != sq::LeafKind::kSet) return;
    if (node.Leaf.SetIndex >= 0 && static_cast<size_t>(node.Leaf.SetIndex) < sets) {
      required[static_cast<size_t>(node.Leaf.SetIndex)] = true;
    }
  };
  take(root);
  if (root.Operator == sq::Operator::kAnd) {
    for (const sq::Node& child : root.Children) take(child);
  }
  return required;
}

// Whether node tests nothing of a document but its kind.
bool IsKindsOnly(const sq::Node& node) {
  if (node.Operator == sq::Operator::kLeaf) return node.Leaf.Kind == sq::LeafKind::kKinds;
  if (node.Operator != sq::Operator::kAnd && node.Operator != sq::Operator::kOr) return false;
  return !node.Children.empty() && std::all_of(node.Children.begin(), node.Children.end(), IsKindsOnly);
}

}  // namespace

DocumentReader::DocumentReader(port::search::DocumentQueries& lister, port::search::NoteContents& contents,
                               const port::search::ContentTypes& content_types, const sq::Evaluation& req,
                               std::vector<std::string>& warnings, FunctionCalls& calls, LinkFinder* links)
    : lister_(lister),
      contents_(contents),
      content_types_(content_types),
      req_(req),
      warnings_(warnings),
      calls_(calls),
      links_(links) {}

base::Result<std::set<std::string>> DocumentReader::FindSet(const base::Context& ctx,
                                                            const sq::SetCondition& condition) {
  if (sq::FindLinkFunction(condition.Function)) {
    if (links_ == nullptr) {
      return base::Fail(base::NewError("the query uses a link function, and the installation reads no links"));
    }
    return links_->FindLinkSet(ctx, condition);
  }
  std::set<std::string> out;
  if (condition.Function == "hasHeading") {
    QUORL_ASSIGN_OR_RETURN(auto headings, contents_.FindHeadings(ctx, req_.Vault.ID, condition.Text));
    for (const auto& heading : headings) {
      if (sq::IsHeadingMatch(heading.Text, condition.Text)) out.insert(heading.Path);
    }
    return out;
  }
  auto known = values_.find(condition.Key);
  if (known == values_.end()) {
    if (auto texts = TextsOfEquality(condition)) {
      // Only a text can equal a text: the index need only answer the notes
      // whose value is, or lists, one of them; each is still tested here.
      QUORL_ASSIGN_OR_RETURN(auto listed, contents_.ListPropertyValuesAmong(ctx, req_.Vault.ID, condition.Key, *texts));
      return MatchingPaths(listed, condition);
    }
    QUORL_ASSIGN_OR_RETURN(auto listed, contents_.ListPropertyValues(ctx, req_.Vault.ID, condition.Key));
    known = values_.emplace(condition.Key, std::move(listed)).first;
  }
  return MatchingPaths(known->second, condition);
}

std::set<std::string> DocumentReader::MatchingPaths(const std::vector<sq::PropertyEntry>& entries,
                                                    const sq::SetCondition& condition) const {
  std::set<std::string> out;
  for (const auto& entry : entries) {
    if (sq::IsPropertyMatch(entry.Value, condition.Comparison, condition.Operands, req_.Zone)) {
      out.insert(entry.Path);
    }
  }
  return out;
}

bool DocumentReader::IsListedAlone(const sq::SetCondition& condition) const {
  return IsPropertyCondition(condition) && !values_.contains(condition.Key) && TextsOfEquality(condition).has_value();
}

base::Result<void> DocumentReader::FindSets(const base::Context& ctx) {
  sets_.clear();
  const std::vector<sq::SetCondition>& conditions = req_.Query.Sets;
  const bool has_property = std::any_of(conditions.begin(), conditions.end(), IsPropertyCondition);
  // The properties compared with texts are one scan of the vault's
  // frontmatter for each key, among all the texts asked of it (the index
  // reads it once for "x" in tags && "y" in tags), as is the count of
  // unreadable frontmatter: they run side by side on connections of their
  // own, which share nothing here. The other sets follow one by one, as
  // they may share the values read for a key.
  std::vector<std::optional<base::Result<std::set<std::string>>>> found(conditions.size());
  std::optional<base::Result<int64_t>> unreadable;
  struct KeyScan {
    std::string key;
    std::vector<size_t> conditions;
    std::vector<std::string> texts;
    // The texts of the first two conditions of the key that every answer
    // holds, in condition order.
    std::vector<std::vector<std::string>> required;
    std::optional<base::Result<std::vector<sq::PropertyEntry>>> listed;
  };
  std::vector<KeyScan> scans;
  const std::vector<bool> required = RequiredSets(req_.Query.Root, conditions.size());
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (!IsListedAlone(conditions[i])) continue;
    auto scan = std::find_if(scans.begin(), scans.end(), [&](const KeyScan& k) { return k.key == conditions[i].Key; });
    if (scan == scans.end()) scan = scans.insert(scans.end(), KeyScan{.key = conditions[i].Key});
    scan->conditions.push_back(i);
    std::vector<std::string> texts = TextsOfEquality(conditions[i]).value_or(std::vector<std::string>{});
    if (required[i] && scan->required.size() < 2) scan->required.push_back(texts);
    for (std::string& text : texts) {
      if (std::find(scan->texts.begin(), scan->texts.end(), text) == scan->texts.end()) {
        scan->texts.push_back(std::move(text));
      }
    }
  }
  // A document of the answer is in each set of two required conditions of
  // a key, so its value there is, or lists, a text of each: the key's scan
  // reads only the notes that may hold both. Every document left out fails
  // the query whatever its other sets, and each one kept has its value
  // read, so every condition of the key still tests it as before.
  auto list = [this](const base::Context& c, const KeyScan& scan) {
    if (scan.required.size() < 2) return contents_.ListPropertyValuesAmong(c, req_.Vault.ID, scan.key, scan.texts);
    return contents_.ListPropertyValuesAmongBoth(c, req_.Vault.ID, scan.key, scan.required[0], scan.required[1]);
  };
  if (!scans.empty()) {
    base::TaskGroup group(ctx);
    // A failure is kept for its place in the order below rather than ending
    // the other scans. The first scan runs here, the others beside it.
    for (size_t k = 1; k < scans.size(); ++k) {
      group.Go([&list, &scan = scans[k]](const base::Context& c) -> base::Result<void> {
        scan.listed = list(c, scan);
        return base::Ok();
      });
    }
    if (has_property) {
      group.Go([this, &unreadable](const base::Context& c) -> base::Result<void> {
        unreadable = contents_.CountUnreadableFrontmatter(c, req_.Vault.ID);
        return base::Ok();
      });
    }
    scans[0].listed = list(group.context(), scans[0]);
    (void)group.Wait();
    for (const KeyScan& scan : scans) {
      if (!scan.listed) continue;  // not run: each condition asks again below
      for (size_t i : scan.conditions) {
        if (*scan.listed) {
          found[i] = MatchingPaths(**scan.listed, conditions[i]);
        } else {
          found[i] = base::Fail(scan.listed->error());
        }
      }
    }
  }
  std::vector<sq::Problem> problems;
  for (size_t i = 0; i < conditions.size(); ++i) {
    const sq::SetCondition& condition = conditions[i];
    auto set = found[i] ? std::move(*found[i]) : FindSet(ctx, condition);
    if (!set) {
      auto message = GetTargetMessage(set.error());
      if (!message) return base::Fail(set.error());
      problems.push_back(sq::Problem{condition.Position, {}, std::move(*message), ""});
      sets_.emplace_back();
      continue;
    }
    sets_.push_back(std::move(*set));
  }
  if (!problems.empty()) return base::Fail(sq::NewParseError(std::move(problems)));
  if (has_property) {
    if (!unreadable) unreadable = contents_.CountUnreadableFrontmatter(ctx, req_.Vault.ID);
    if (!*unreadable) return base::Fail(unreadable->error());
    if (**unreadable > 0) {
      warnings_.push_back(base::Sprintf(
          "%d notes have frontmatter that cannot be read; property() and hasProperty() treat them as having no keys",
          **unreadable));
    }
  }
  return base::Ok();
}

DocumentReader::SetPaths DocumentReader::GetSetPaths(const std::vector<int>& indexes) const {
  int smallest = -1;
  for (int index : indexes) {
    if (index < 0 || static_cast<size_t>(index) >= sets_.size()) continue;
    if (smallest < 0 || sets_[static_cast<size_t>(index)].size() < sets_[static_cast<size_t>(smallest)].size()) {
      smallest = index;
    }
  }
  if (smallest < 0) return {};
  const auto& set = sets_[static_cast<size_t>(smallest)];
  return {std::vector<std::string>(set.begin(), set.end()), true, smallest};  // a std::set is in byte order
}

std::vector<bool> DocumentReader::SetFlags(const std::string& path, int member) const {
  std::vector<bool> flags(req_.Query.Sets.size(), false);
  for (size_t i = 0; i < flags.size() && i < sets_.size(); ++i) {
    flags[i] = static_cast<int>(i) == member || sets_[i].contains(path);
  }
  return flags;
}

void DocumentReader::FillKind(sq::Document& document, int member) {
  document.Kind = sq::GetKind(document.SourceKind, content_types_.GetContentType(document.Path));
  document.Title = sq::GetTitle(document.Path, document.Title);
  document.IsInSet = SetFlags(document.Path, member);
  // Kept for the passages of the conditions, which look their documents
  // up; a query without a condition finds no passage and keeps no copy.
  if (!req_.Query.Conditions.empty()) documents_.insert_or_assign(document.Path, document);
  calls_.MarkCalls(document);
}

sq::Document DocumentReader::GetDocument(const std::string& path, const shared::note::domain::SourceKind& kind) const {
  if (auto it = documents_.find(path); it != documents_.end()) return calls_.WithCalls(it->second);
  sq::Document document;
  document.Path = path;
  document.Title = sq::GetTitle(path, "");
  document.SourceKind = kind;
  document.Kind = sq::GetKind(kind, content_types_.GetContentType(path));
  document.IsInSet = SetFlags(path);
  return calls_.WithCalls(std::move(document));
}

base::Result<std::vector<sq::Document>> DocumentReader::KeepMatching(const base::Context& ctx,
                                                                     std::vector<sq::Document> listed,
                                                                     const sq::Node& node, int member) {
  // Without calls there is nothing to ask about the paths.
  if (!req_.Query.Calls.empty()) {
    std::vector<std::string> paths;
    paths.reserve(listed.size());
    for (const auto& d : listed) paths.push_back(d.Path);
    QUORL_RETURN_IF_ERROR(calls_.Match(ctx, paths));
  }
  // The matching ones close up in place, in listed order.
  auto kept = listed.begin();
  for (auto at = listed.begin(); at != listed.end(); ++at) {
    FillKind(*at, member);
    if (!sq::IsDocumentMatch(node, *at)) continue;
    if (kept != at) *kept = std::move(*at);
    ++kept;
  }
  listed.erase(kept, listed.end());
  return listed;
}

base::Result<ScopeDocuments> DocumentReader::ListScopeDocuments(const base::Context& ctx, const sq::Scope& scope,
                                                                  bool counted) {
  if (IsEverything(scope.Predicate)) return ScopeDocuments{};
  SetPaths named = GetSetPaths(scope.SetIndexes);
  if (named.IsNamed && named.Paths.empty()) return ScopeDocuments{{}, true};
  sq::DocumentQuery query;
  query.PathPrefixes = scope.PathPrefixes;
  query.SourceKinds = scope.SourceKinds;
  query.Paths = std::move(named.Paths);
  query.IsWithinPaths = named.IsNamed;
  query.Recipe = req_.Recipe;
  query.IsCounted = counted;
  std::vector<sq::Document> listed;
  // A counted listing answers an uncounted one too.
  sq::DocumentQuery counted_query = query;
  counted_query.IsCounted = true;
  if (listed_query_ && (*listed_query_ == query || *listed_query_ == counted_query)) {
    // The candidates were listed alike without a limit: beyond it the
    // scope is unknown as a listing cut at it would tell.
    if (static_cast<int64_t>(listed_.size()) > std::max<int64_t>(req_.Limits.MaxDocuments, 0)) return ScopeDocuments{};
    listed = listed_;
  } else {
    query.Limit = req_.Limits.MaxDocuments;
    QUORL_ASSIGN_OR_RETURN(listed, lister_.ListDocuments(ctx, req_.Vault.ID, query));
  }
  if (static_cast<int64_t>(listed.size()) > std::max<int64_t>(req_.Limits.MaxDocuments, 0)) return ScopeDocuments{};
  KindListing listing;
  if (query.SourceKinds.size() == 1 && query.PathPrefixes.empty() && !query.IsWithinPaths && query.Paths.empty()) {
    listing = KindListing{query.SourceKinds.front(), static_cast<int64_t>(listed.size())};
  }
  QUORL_ASSIGN_OR_RETURN(auto documents, KeepMatching(ctx, std::move(listed), scope.Predicate, named.Set));
  return ScopeDocuments{std::move(documents), true, std::move(listing)};
}

base::Result<std::optional<KindScope>> DocumentReader::GetKindScope(const base::Context& ctx,
                                                                   const sq::Scope& scope) {
  if (IsEverything(scope.Predicate) || !IsKindsOnly(scope.Predicate) || !req_.Query.Calls.empty() ||
      !scope.PathPrefixes.empty() || !scope.SetIndexes.empty() || scope.SourceKinds.size() != 1 ||
      scope.SourceKinds.front() == "note") {
    return std::optional<KindScope>();
  }
  sq::DocumentQuery query;
  query.SourceKinds = scope.SourceKinds;
  query.Recipe = req_.Recipe;
  query.IsCounted = false;
  query.Limit = req_.Limits.MaxDocuments;
  QUORL_ASSIGN_OR_RETURN(int64_t count, lister_.CountDocuments(ctx, req_.Vault.ID, query));
  return std::optional<KindScope>(
      KindScope{scope.SourceKinds.front(), count <= std::max<int64_t>(req_.Limits.MaxDocuments, 0)});
}

bool DocumentReader::IsInKindScope(const sq::Scope& scope, const std::string& path,
                                   const sq::SourceKind& kind) const {
  sq::Document document;
  document.Path = path;
  document.SourceKind = kind;
  document.Kind = sq::GetKind(kind, content_types_.GetContentType(path));
  return sq::IsDocumentMatch(scope.Predicate, document);
}

base::Result<std::vector<sq::Document>> DocumentReader::ListFirstMatching(const base::Context& ctx,
                                                                          sq::DocumentQuery query, int64_t first,
                                                                          int member) {
  std::vector<sq::Document> kept;
  const int64_t room = std::min<int64_t>(std::max<int64_t>(first, 0), std::max(req_.Limits.MaxLimit, 0));
  // First as many as the answer keeps (the index adds one): most listings
  // keep every document they list, while a kind told by the file name may
  // keep few, so each further page is twice the last.
  int64_t page = first;
  for (;;) {
    query.Limit = page;
    QUORL_ASSIGN_OR_RETURN(auto listed, lister_.ListDocuments(ctx, req_.Vault.ID, query));
    const bool more = static_cast<int64_t>(listed.size()) > page;
    if (!listed.empty()) query.After = listed.back().Path;
    QUORL_ASSIGN_OR_RETURN(auto matching, KeepMatching(ctx, std::move(listed), req_.Query.Root, member));
    // The first page mostly holds the answer: it is kept as it is.
    if (kept.empty() && first > 0 && (!more || static_cast<int64_t>(matching.size()) >= first)) {
      if (static_cast<int64_t>(matching.size()) > first) matching.resize(static_cast<size_t>(first));
      return matching;
    }
    if (kept.empty()) kept.reserve(static_cast<size_t>(room));
    for (sq::Document& document : matching) {
      kept.push_back(std::move(document));
      if (static_cast<int64_t>(kept.size()) == first) return kept;
    }
    if (!more) return kept;
    page = std::min<int64_t>(page * 2, std::max(req_.Limits.MaxDocuments, 1));
  }
}

base::Result<std::vector<sq::Document>> DocumentReader::ListCandidateDocuments(const base::Context& ctx,
                                                                               int64_t first) {
  if (!HasPositiveDocumentLeaf(req_.Query.Root)) return std::vector<sq::Document>{};
  // No document can match without a passage (words and a path, say): the
  // listing would keep none. Plugin calls are still asked about the
  // listing, as they may warn.
  if (req_.Query.Calls.empty() && !PossibleWithoutPassages(req_.Query.Root).holds) return std::vector<sq::Document>{};
  const sq::Scope scope = sq::GetDocumentScope(req_.Query);
  SetPaths named = GetSetPaths(scope.SetIndexes);
  if (named.IsNamed && named.Paths.empty()) return std::vector<sq::Document>{};
  sq::DocumentQuery query;
  query.PathPrefixes = scope.PathPrefixes;
  query.SourceKinds = scope.SourceKinds;
  query.Paths = std::move(named.Paths);
  query.IsWithinPaths = named.IsNamed;
  query.Recipe = req_.Recipe;
  // Only the passages a negated words condition may match weigh chunk
  // counts. Words and meaning search their scopes without them (WordSearch,
  // MeaningSearch), and whole documents need none.
  query.IsCounted = std::any_of(req_.Query.Conditions.begin(), req_.Query.Conditions.end(),
                                [](const sq::Condition& c) { return !c.IsMeaning && !c.IsPositive; });
  // With no condition the candidates are the whole answer, by path, and
  // nothing but the caller's page of them is shown. Its first documents
  // serve, when the listing cannot pass MaxDocuments (the kept ones are
  // among the listed): only then could the answer be the error below.
  const bool pageable = first > 0 && req_.Query.Conditions.empty() && req_.Query.Stages.empty() &&
                        req_.Query.Calls.empty() && req_.Limits.MaxDocuments > 0;
  if (pageable) {
    // Named paths list no more documents than there are names: no count
    // needs asking then.
    if (query.IsWithinPaths && static_cast<int64_t>(query.Paths.size()) <= req_.Limits.MaxDocuments) {
      return ListFirstMatching(ctx, std::move(query), first, named.Set);
    }
    sq::DocumentQuery bounded = query;
    bounded.Limit = req_.Limits.MaxDocuments;
    QUORL_ASSIGN_OR_RETURN(int64_t count, lister_.CountDocuments(ctx, req_.Vault.ID, bounded));
    if (count <= req_.Limits.MaxDocuments) return ListFirstMatching(ctx, std::move(query), first, named.Set);
  }
  // Every candidate is listed before the limit is checked: the limit is on
  // the documents the conditions keep, not on those listed.
  QUORL_ASSIGN_OR_RETURN(auto listed, lister_.ListDocuments(ctx, req_.Vault.ID, query));
  // Only a positive condition lists a scope, which may ask the same again:
  // without one the listing is not worth its copy.
  if (std::any_of(req_.Query.Conditions.begin(), req_.Query.Conditions.end(),
                  [](const sq::Condition& c) { return c.IsPositive; })) {
    listed_query_ = query;
    listed_ = listed;
  }
  QUORL_ASSIGN_OR_RETURN(auto kept, KeepMatching(ctx, std::move(listed), req_.Query.Root, named.Set));
  if (static_cast<int64_t>(kept.size()) > req_.Limits.MaxDocuments) {
    return base::Fail(base::Errorf(
        "%w: the document conditions match more than %d documents (MaxDocuments); add a meaning or words condition "
        "or narrow the path",
        sq::ErrExceedsLimit(), req_.Limits.MaxDocuments));
  }
  return kept;
}

base::Result<void> DocumentReader::LoadDocuments(const base::Context& ctx, const std::vector<std::string>& paths) {
  if (!HasAttributeLeaf(req_.Query.Root)) return base::Ok();
  std::vector<std::string> missing;
  std::set<std::string> taken;
  for (const std::string& path : paths) {
    if (documents_.contains(path) || !taken.insert(path).second) continue;
    missing.push_back(path);
  }
  if (missing.empty()) return base::Ok();
  sq::DocumentQuery query;
  query.Paths = std::move(missing);
  query.IsWithinPaths = true;
  query.Recipe = req_.Recipe;
  query.IsCounted = false;  // documents of places already found
  QUORL_ASSIGN_OR_RETURN(auto listed, lister_.ListDocuments(ctx, req_.Vault.ID, query));
  for (auto& document : listed) FillKind(document);
  return base::Ok();
}

}  // namespace quorl::core::kernel::usecase::searchquery
