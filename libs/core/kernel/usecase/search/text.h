// The search box of the window and the text search of plugins over the
// plain search: how a mode becomes parameters, the window's text and name
// searches with what they show beside each hit, and the plugins' search
// with passages cut to a bounded size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/source/typed.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/search/window_finds.h"
#include "core/kernel/usecase/search/search.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::search {

using shared::note::domain::NameMatch;
using shared::note::domain::NoteRef;
using shared::note::domain::NoteType;

using port::search::Mode;

// The window's most results of one search, and the plugins'.
inline constexpr int64_t kMaxWindowResults = 200;
inline constexpr int64_t kMaxPluginResults = 500;
// The most bytes of a passage a plugin's text search answers.
inline constexpr int64_t kPluginPassageBytes = 1200;

// A typed search reads the bounded text (TypedText); the index holds its own
// searches to the same bound.
using domain::source::kMaxTypedBytes;
using domain::source::kMaxTypedWords;
using domain::source::TypedText;

// What a search typed in the box asks: the limit (20 below 1), one result a
// file, five times as many word chunks, the last word as a prefix, and only
// the rankers of the mode.
Parameters GetTypingParameters(Mode mode, int64_t limit);

// Anything that answers a text like the plain search.
class Finder {
 public:
  virtual ~Finder() = default;
  virtual base::Result<std::vector<SearchResult>> Execute(const base::Context& ctx, const Vault& vault,
                                                          std::string_view text, Parameters params) const = 0;
};

// The plain search as a Finder.
class PlainFinder final : public Finder {
 public:
  explicit PlainFinder(Search search) : search_(std::move(search)) {}
  base::Result<std::vector<SearchResult>> Execute(const base::Context& ctx, const Vault& vault,
                                                  std::string_view text, Parameters params) const override {
    return search_.Execute(ctx, vault, text, std::move(params));
  }

 private:
  Search search_;
};

// The window's text search.
class FindText final : public port::search::TextFinder {
 public:
  // Borrows all four from its owner, which keeps them past it.
  FindText(const Finder& finder, port::notequery::NoteRefs& notes, port::notequery::NoteTypes& types,
           port::notequery::TabKinds& tabs)
      : finder_(finder), notes_(notes), types_(types), tabs_(tabs) {}

  // limit 20 below 1, at most 200.
  base::Result<port::search::TextFound> Execute(const base::Context& ctx, const Vault& vault,
                                                std::string_view query, Mode mode, int64_t limit) const override;

 private:
  const Finder& finder_;
  port::notequery::NoteRefs& notes_;
  port::notequery::NoteTypes& types_;
  port::notequery::TabKinds& tabs_;
};

// The index's name matches, unchanged.
class GetNameMatches {
 public:
  // Borrows the index from its owner.
  explicit GetNameMatches(port::notequery::NameMatches& index) : index_(&index) {}
  base::Result<std::vector<NameMatch>> Execute(const base::Context& ctx, const Vault& vault, std::string_view query,
                                               int64_t limit) const {
    return index_->GetNameMatches(ctx, vault.ID, query, limit);
  }

 private:
  port::notequery::NameMatches* index_;  // a pointer, so that the use case copies
};

// The window's name search.
class FindNames final : public port::search::NameFinder {
 public:
  // Borrows tabs from its owner.
  FindNames(GetNameMatches matches, port::notequery::TabKinds& tabs) : matches_(matches), tabs_(tabs) {}
  // limit 20 below 1, at most 200.
  base::Result<port::search::NamesFound> Execute(const base::Context& ctx, const Vault& vault,
                                                 std::string_view query, int64_t limit) const override;

 private:
  GetNameMatches matches_;
  port::notequery::TabKinds& tabs_;
};

// A plugin's text search.
struct SearchResultQuery {
  std::string Query;
  int64_t Limit = 0;             // 20 below 1, at most 500
  int64_t ResultsPerSource = 0;  // most results of one file; 3 below 1, never above the limit
  std::vector<SourceKind> Kinds;
  std::string PathPrefix;
};

class SearchText {
 public:
  // Borrows the finder from its owner.
  explicit SearchText(const Finder& finder) : finder_(finder) {}
  // A blank query answers nothing without searching. A passage longer than
  // 1200 bytes is cut to 1200 bytes of whole characters around its match,
  // with Start, Length and MatchOffset moved to the cut.
  base::Result<std::vector<SearchResult>> Execute(const base::Context& ctx, const Vault& vault,
                                                  const SearchResultQuery& query) const;

 private:
  const Finder& finder_;
};

// Cuts the result's Text to at most max bytes from MatchOffset - 300 (kept
// within the text), start and end moved to character boundaries; Start,
// Length and MatchOffset then describe the cut.
void ShortenPassage(SearchResult& result, int64_t max = kPluginPassageBytes);

}  // namespace quorl::core::kernel::usecase::search
