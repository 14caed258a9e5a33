// Test support for query evaluation: a query text made into the evaluation
// the evaluator would build, wrappers that record what was asked of the
// index before passing it on, and a small content-type table by extension.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/celquery/parser.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/normalize.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/domain/searchquery/scope.h"
#include "core/kernel/port/search/chunk_places.h"
#include "core/kernel/port/search/content_types.h"
#include "core/kernel/port/search/note_contents.h"
#include "core/kernel/port/search/vector_queries.h"
#include "core/kernel/port/search/word_queries.h"

namespace quorl::core::kernel::container::testing::searchquery {

namespace sq = domain::searchquery;
namespace nd = shared::note::domain;

// The query of the text, parsed and normalised in UTC, as the evaluator gets it,
// with one scope per condition.
inline base::Result<sq::Evaluation> NewEvaluation(std::string_view text, const nd::Vault& vault,
                                                  std::string recipe, sq::Limits limits = {}) {
  // The limits act twice: their depth and byte size bound the parse here, and the whole set goes
  // to the normaliser below. A text that either step rejects returns that step's error, so no
  // half-built evaluation reaches a test.
  const adapter::celquery::Parser parser(limits.MaxDepth, limits.MaxQueryBytes);
  QUORL_ASSIGN_OR_RETURN(sq::RawNode raw, parser.ParseQuery(text, sq::Catalog{sq::GetBuiltinCatalog()}));
  // A default Zone stands for UTC, so the outcome does not depend on the time zone of the machine
  // that runs the test.
  QUORL_ASSIGN_OR_RETURN(sq::Query query, sq::Normalize(raw, limits, sq::Zone()));
  sq::Evaluation req;
  req.Vault = vault;
  req.Query = std::move(query);
  // The scopes are taken from req.Query, not from query, which was moved from on the line before;
  // swapping the two lines would derive them from an empty request.
  req.Scopes = sq::GetScopes(req.Query);
  req.Recipe = std::move(recipe);
  // The same limits that bounded the parse travel with the request, so evaluation runs under the
  // values the query was accepted with.
  req.Limits = limits;
  return req;
}

// Content types by the file name's extension.
class ExtensionTypes final : public port::search::ContentTypes {
 public:
  std::string GetContentType(std::string_view name) const override {
    // Built once, on the first call, and shared by later ones. The transparent std::less<> lets
    // find take a string_view without making a std::string for each lookup.
    static const std::map<std::string, std::string, std::less<>> types = {
        {"md", "text/markdown"}, {"pdf", "application/pdf"}, {"epub", "application/epub+zip"},
        {"png", "image/png"},    {"mp3", "audio/mpeg"},      {"mp4", "video/mp4"}};
    // The last dot decides: "a.b.pdf" looks up "pdf", and ".md" counts as "md". A name without a
    // dot has no type and gives an empty string.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "";
    // The match is exact and case-sensitive, so "Tide.md" gives "text/markdown" while "Tide.MD", a
    // trailing dot or an extension outside the table gives an empty string, not an error.
    auto it = types.find(name.substr(dot + 1));
    return it == types.end() ? "" : it->second;
  }
};

// Document and word queries passed on, each listing and word query kept.
class RecordingDocuments final : public port::search::DocumentQueries {
 public:
  // The wrapped queries are borrowed, not owned: inner must outlive this recorder.
  explicit RecordingDocuments(port::search::DocumentQueries& inner) : inner_(inner) {}

  base::Result<std::vector<sq::WordMatch>> FindWords(const base::Context& ctx, const nd::VaultID& vault,
                                                     const sq::WordQuery& query) override {
    // Kept before the call is passed on, so a query that the index answers with an error is still
    // on record.
    Record(words, query);
    return inner_.FindWords(ctx, vault, query);
  }
  base::Result<std::map<nd::ChunkID, double>> GetWordScores(const base::Context& ctx, const nd::VaultID& vault,
                                                            const std::string& expression,
                                                            const std::vector<nd::ChunkID>& chunks) override {
    // Passed on without a record: a test that counts entries in words sees the searches for words,
    // not the scoring of chunks already found.
    return inner_.GetWordScores(ctx, vault, expression, chunks);
  }
  base::Result<std::vector<sq::Document>> ListDocuments(const base::Context& ctx, const nd::VaultID& vault,
                                                        const sq::DocumentQuery& query) override {
    Record(listings, query);
    return inner_.ListDocuments(ctx, vault, query);
  }
  base::Result<int64_t> CountDocuments(const base::Context& ctx, const nd::VaultID& vault,
                                       const sq::DocumentQuery& query) override {
    // Counts go to their own list, which lets a test tell a query that only counted documents from
    // one that listed them.
    Record(counts, query);
    return inner_.CountDocuments(ctx, vault, query);
  }

  // These lists are public and read without the lock, so look at them only once the evaluation
  // under test has returned. Each keeps full copies of its queries in the order they were
  // recorded; the order between two different lists is not kept.
  std::vector<sq::DocumentQuery> listings;
  std::vector<sq::DocumentQuery> counts;  // not listings: no document is read
  std::vector<sq::WordQuery> words;

 private:
  template <typename T>
  void Record(std::vector<T>& into, const T& query) {
    // One mutex guards all three lists, since queries may arrive from several threads. It is
    // released when Record returns, before the inner call starts, so recording does not make the
    // index queries wait for one another.
    std::lock_guard lock(mu_);
    into.push_back(query);
  }
  port::search::DocumentQueries& inner_;
  std::mutex mu_;
};

// Vector queries passed on, each coarse query and page asked kept.
class RecordingVectors final : public port::search::VectorQueries {
 public:
  // As with the documents recorder, inner is borrowed and has to outlive this object.
  explicit RecordingVectors(port::search::VectorQueries& inner) : inner_(inner) {}

  base::Result<std::vector<nd::ChunkID>> FindCoarseCandidates(const base::Context& ctx, const nd::VaultID& vault,
                                                              const domain::source::CoarseQuery& query) override {
    // Recorded first, so the attempt shows even when the inner search fails.
    coarse.push_back(query);
    return inner_.FindCoarseCandidates(ctx, vault, query);
  }
  base::Result<std::vector<domain::source::StoredVector>> ListDocumentVectors(
      const base::Context& ctx, const nd::VaultID& vault, const sq::DocumentVectorQuery& query) override {
    // One entry per call: a document set read in three pages leaves three entries, each with the
    // query that asked for its page.
    pages.push_back(query);
    return inner_.ListDocumentVectors(ctx, vault, query);
  }
  base::Result<std::vector<sq::PathVector>> ListKindVectors(const base::Context& ctx, const nd::VaultID& vault,
                                                            const sq::KindVectorQuery& query) override {
    kinds.push_back(query);
    return inner_.ListKindVectors(ctx, vault, query);
  }
  base::Result<std::vector<domain::source::StoredVector>> ListStoredVectors(
      const base::Context& ctx, const domain::source::StoredVectorQuery& query) override {
    // The one vector query that leaves no trace; it also takes no vault, unlike the others.
    return inner_.ListStoredVectors(ctx, query);
  }

  // Filled in call order, so the size of a list is the number of calls and its last element the
  // latest query.
  std::vector<domain::source::CoarseQuery> coarse;
  std::vector<sq::DocumentVectorQuery> pages;
  std::vector<sq::KindVectorQuery> kinds;

 private:
  port::search::VectorQueries& inner_;
};

// Note contents passed on, with the calls of each read counted.
class CountingContents final : public port::search::NoteContents {
 public:
  explicit CountingContents(port::search::NoteContents& inner) : inner_(inner) {}

  base::Result<int64_t> CountUnreadableFrontmatter(const base::Context& ctx, const nd::VaultID& vault) override {
    // Counted before the read, so failed reads count too. Only the number of calls is kept, not
    // the vault, phrase or key asked for.
    ++unreadable_counts;
    return inner_.CountUnreadableFrontmatter(ctx, vault);
  }
  base::Result<std::vector<sq::HeadingEntry>> FindHeadings(const base::Context& ctx, const nd::VaultID& vault,
                                                           std::string_view phrase) override {
    ++heading_reads;
    return inner_.FindHeadings(ctx, vault, phrase);
  }
  base::Result<std::vector<sq::PropertyEntry>> ListPropertyValues(const base::Context& ctx,
                                                                  const nd::VaultID& vault,
                                                                  std::string_view key) override {
    ++property_reads;
    return inner_.ListPropertyValues(ctx, vault, key);
  }

  // Counted from the reader's threads: the sets of one query are read side
  // by side.
  std::atomic<int> unreadable_counts = 0;
  // Being atomic, the increments need no mutex, and a test may read a counter directly; the total
  // is settled once the reads have finished.
  std::atomic<int> heading_reads = 0;
  std::atomic<int> property_reads = 0;

 private:
  port::search::NoteContents& inner_;
};

}  // namespace quorl::core::kernel::container::testing::searchquery
