// The document side of one evaluation: the sets of the property, heading and
// link conditions, the documents of a scope when they are few enough to know,
// the documents the document conditions select on their own, and the
// Document of any path the evaluation meets.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/content_types.h"
#include "core/kernel/port/search/note_contents.h"
#include "core/kernel/port/search/word_queries.h"
#include "core/kernel/usecase/searchquery/function_calls.h"
#include "core/kernel/usecase/searchquery/link_finder.h"
#include "core/kernel/usecase/searchquery/places.h"

namespace quorl::core::kernel::usecase::searchquery {

// The documents of a scope; unknown when the scope cannot be listed within
// the document limit (or selects everything), so searches run unrestricted.
// How a scope's documents were listed, when by one source kind alone: every
// source of that kind in the vault, of which Listed came before the scope's
// own test kept the documents. A kind left empty: listed otherwise.
struct KindListing {
  sq::SourceKind Kind;
  int64_t Listed = 0;
};

struct ScopeDocuments {
  std::vector<sq::Document> Documents;
  bool IsKnown = false;
  KindListing Listing;
};

// A scope whose documents are sources of one kind told apart by their
// paths alone: IsKnown when the vault holds no more of that kind than the
// document limit, as a listing of them would tell.
struct KindScope {
  sq::SourceKind Kind;
  bool IsKnown = false;
};

// One per evaluation; the state lives and dies with it. The evaluation, the
// warnings, the calls and the link finder must outlive it.
class DocumentReader final : public PlaceDocuments {
 public:
  // links may be null when the installation reads no links.
  DocumentReader(port::search::DocumentQueries& lister, port::search::NoteContents& contents,
                 const port::search::ContentTypes& content_types, const sq::Evaluation& req,
                 std::vector<std::string>& warnings, FunctionCalls& calls, LinkFinder* links);

  // Evaluates every set condition once. Target problems of link conditions
  // come back together as one ParseError, in condition order.
  base::Result<void> FindSets(const base::Context& ctx);
  // counted: whether the documents' ChunkCount is wanted (0 otherwise).
  base::Result<ScopeDocuments> ListScopeDocuments(const base::Context& ctx, const sq::Scope& scope,
                                                  bool counted = true);
  // The scope as a kind, when its test reads nothing of a document but its
  // kind and the scope names no paths, prefixes or sets: its documents need
  // no listing then, IsInKindScope telling each. Notes, whose listing holds
  // their titles and types, are always listed.
  base::Result<std::optional<KindScope>> GetKindScope(const base::Context& ctx, const sq::Scope& scope);
  // Whether the scope holds the source of the kind at the path, as the
  // test of its listed document would tell.
  bool IsInKindScope(const sq::Scope& scope, const std::string& path, const sq::SourceKind& kind) const;
  // The documents for which the query holds without any passage; none when
  // no document leaf is positive. first > 0: the caller keeps only the first
  // that many; a query with no condition, stage or plugin call then lists
  // no further than it needs.
  base::Result<std::vector<sq::Document>> ListCandidateDocuments(const base::Context& ctx, int64_t first = 0);
  // The kept document of the path, else one made from the path alone.
  sq::Document GetDocument(const std::string& path, const shared::note::domain::SourceKind& kind) const override;
  // Lists and keeps the documents of the paths not kept yet, only when the
  // query compares document attributes.
  base::Result<void> LoadDocuments(const base::Context& ctx, const std::vector<std::string>& paths) override;
  // The paths of the smallest of the sets, ascending; whether any set was
  // named, and which one gave the paths (-1 for none).
  struct SetPaths {
    std::vector<std::string> Paths;
    bool IsNamed = false;
    int Set = -1;
  };
  SetPaths GetSetPaths(const std::vector<int>& indexes) const;

  const std::vector<std::set<std::string>>& Sets() const { return sets_; }

 private:
  base::Result<std::set<std::string>> FindSet(const base::Context& ctx, const sq::SetCondition& condition);
  // The paths of the entries whose value meets the property condition.
  std::set<std::string> MatchingPaths(const std::vector<sq::PropertyEntry>& entries,
                                      const sq::SetCondition& condition) const;
  // Whether the set is read by a scan of its own that touches nothing of
  // this reader's (a property compared with texts, its values not read yet).
  bool IsListedAlone(const sq::SetCondition& condition) const;
  // member: a set the path is known to be in (-1 for none), not looked up.
  std::vector<bool> SetFlags(const std::string& path, int member = -1) const;
  // Completes the listed document in place.
  void FillKind(sq::Document& document, int member = -1);
  // Asks the calls about the listed paths, completes every document and
  // keeps those matching node, in listed order. member: a set every listed
  // path is in (the one whose paths were listed), or -1.
  // The first documents of the listing that match the query, listed a page
  // at a time from the size of the answer up until that many are kept.
  base::Result<std::vector<sq::Document>> ListFirstMatching(const base::Context& ctx, sq::DocumentQuery query,
                                                            int64_t first, int member);
  base::Result<std::vector<sq::Document>> KeepMatching(const base::Context& ctx, std::vector<sq::Document> listed,
                                                       const sq::Node& node, int member = -1);

  port::search::DocumentQueries& lister_;
  port::search::NoteContents& contents_;
  const port::search::ContentTypes& content_types_;
  const sq::Evaluation& req_;
  std::vector<std::string>& warnings_;
  FunctionCalls& calls_;
  LinkFinder* links_;
  std::vector<std::set<std::string>> sets_;
  std::unordered_map<std::string, sq::Document> documents_;
  // What the candidate listing asked (without its limit) and answered, so
  // that a scope asking the same is answered without listing again.
  std::optional<sq::DocumentQuery> listed_query_;
  std::vector<sq::Document> listed_;
  // The values of each property key asked for in this evaluation: sets on
  // one key read the notes' frontmatter once.
  std::map<std::string, std::vector<sq::PropertyEntry>, std::less<>> values_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
