#include "core/kernel/adapter/index/chunk/search.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/reading.h"
#include "core/kernel/adapter/index/chunk/statements.h"
#include "core/kernel/domain/source/typed.h"
#include "core/kernel/port/search/errors.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using domain::searchquery::WordMatch;
using shared::note::domain::SearchResult;
using shared::note::domain::SourceKind;

void AppendQuotedWord(std::string& out, std::string_view word) {
  out += '"';
  for (char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

using internal::JsonKinds;

// An expression the full-text engine refused reads as the invalid-words
// failure; anything else as it is.
base::Error WordsError(const base::Error& err) {
  if (platform::sqlite::IsFullTextQueryError(err)) {
    return base::Errorf("%w: %w", port::search::ErrInvalidWordsQuery(), err);
  }
  return err;
}

using platform::sqlite::ForEach;

// FTS5 reads an expression as a C string, so a NUL would end it early; it
// separates like a blank instead.
std::string NulsAsBlanks(std::string_view expression) {
  std::string out(expression);
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

// A search by words lets the full-text table rank its best hits alone, then
// cuts them to the vault and the filters. The window is how many it ranks:
// first many times the limit, then sixteen times more, then every hit (-1).
// A window is enough once the limit is filled or every hit fitted in it.
// Ranking costs about the same whatever the window (every hit is scored),
// and the cut stops at the limit, so a wide first window is cheap and
// spares a second pass when filters drop most hits.
constexpr int64_t kWholeIndex = -1;
constexpr int64_t kWidening = 16;
constexpr int64_t kWidestWindow = int64_t{1} << 22;

int64_t FirstWindow(int64_t limit) {
  if (limit <= 0 || limit > kWidestWindow / 16) return kWholeIndex;
  return limit * 16 + 64;
}

// Room for the hits of a search up to the limit, so that they are not
// moved as they come; within reason, since rare words fill few.
size_t ExpectedHits(int64_t limit) { return static_cast<size_t>(std::clamp<int64_t>(limit, 0, 64)); }

int64_t NextWindow(int64_t window) {
  if (window == kWholeIndex || window > kWidestWindow / kWidening) return kWholeIndex;
  return window * kWidening;
}

// Reads the rows of one window of ranked hits, asking passes (which reads
// the row from rows) whether each passes the filters, and gives each
// passing row to take until limit of them passed (a limit below 0 takes
// every one). Tells whether the window settles the search: the limit was
// filled, every hit was ranked, or the window held every hit (it gave fewer
// rows than it could hold), so no wider one could find more.
template <typename Passes, typename Take>
base::Result<bool> ReadWindow(platform::sqlite::Rows& rows, int64_t window, int64_t limit, Passes&& passes,
                              Take&& take) {
  int64_t ranked = 0;
  int64_t found = 0;
  bool full = false;
  while (rows.Next()) {
    ++ranked;
    if (limit >= 0 && found >= limit) {
      full = true;
      break;
    }
    base::Result<bool> passed = passes();
    if (!passed) return base::Fail(rows.CloseAfter(passed.error()));
    if (!*passed) continue;
    if (base::Result<void> done = take(); !done) {
      return base::Fail(rows.CloseAfter(done.error()));
    }
    if (limit >= 0 && ++found >= limit) {
      full = true;
      break;
    }
  }
  if (base::Error err = rows.Err()) return base::Fail(rows.CloseAfter(err));
  QUORL_RETURN_IF_ERROR(rows.Close());
  return full || window == kWholeIndex || ranked < window;
}

// ReadWindow over rows marked in their first column by whether they pass.
template <typename Take>
base::Result<bool> ReadWindow(platform::sqlite::Rows& rows, int64_t window, int64_t limit, Take&& take) {
  return ReadWindow(
      rows, window, limit,
      [&]() -> base::Result<bool> {
        int64_t passes = 0;
        if (base::Error err = platform::sqlite::ScanValue(rows.Values().front(), &passes)) return base::Fail(err);
        return passes != 0;
      },
      take);
}

// The hits a search keeps of each source: at most each (any number when
// each is 0), every one at a place (start and length) of its own, since a
// second hit at a place adds nothing to a page of passages.
template <typename Source>
class PerSource {
 public:
  explicit PerSource(int64_t each) : each_(each) {}
  // Whether a hit at the place is kept; keeping it counts it.
  bool Keeps(const Source& source, int64_t start, int64_t length) {
    if (each_ <= 0) return true;
    std::vector<std::pair<int64_t, int64_t>>& places = kept_[source];
    const std::pair place{start, length};
    if (static_cast<int64_t>(places.size()) >= each_ ||
        std::find(places.begin(), places.end(), place) != places.end()) {
      return false;
    }
    places.push_back(place);
    return true;
  }

 private:
  int64_t each_;
  std::unordered_map<Source, std::vector<std::pair<int64_t, int64_t>>> kept_;
};

// Whether text is one the memory compares exactly as the statements do:
// valid UTF-8 without NUL, which JSON and SQLite's text functions carry
// through unchanged.
bool PlainText(std::string_view text) { return text.find('\0') == std::string_view::npos && base::IsValidUTF8(text); }

bool IsSeparator(const base::DecodedRune& r) { return r.valid && (r.rune == 0 || base::IsSpace(r.rune)); }

// The place of a held chunk of source, as the statements read it: of a chunk
// of the chunks' table, the large chunk around it (or itself when none is
// held); of a section, the section itself. Converts into the result where
// it is to stay (a vector's slot, an optional), each field made once from
// the memory's rows rather than made empty and then assigned, since a
// result is many strings.
struct HeldPlace {
  const CoarseMemory::Held& h;
  int64_t id;
  const CoarseMemory::TextChunk& c;
  const CoarseMemory::TextSource& source;
  bool enclosing;

  operator SearchResult() const {  // NOLINT(google-explicit-constructor): made in place
    const CoarseMemory::TextChunk* around = enclosing && c.parent ? h.Chunk(*c.parent) : nullptr;
    const CoarseMemory::TextChunk& place = around != nullptr ? *around : c;
    const std::optional<std::string>& label = around != nullptr && around->location ? around->location : c.location;
    // The id's digits and the kind are copied once, straight into the
    // result's strings, not made apart and then moved in; a field a note
    // leaves empty (no label, producer or file hash) is not copied at all.
    std::array<char, 20> digits;
    const char* end = std::to_chars(digits.data(), digits.data() + digits.size(), id).ptr;
    auto copied = [](const std::string& text) { return text.empty() ? std::string() : text; };
    return SearchResult{.ChunkID = ChunkID(std::string_view(digits.data(), end)),
                        .Path = source.path,
                        .Kind = SourceKind(std::string_view(source.kind)),
                        .Start = place.start,
                        .Length = place.length,
                        .PlaceLabel = label ? copied(*label) : std::string(),
                        .VersionID = copied(source.producer),
                        .FileHash = copied(source.content_hash),
                        .MatchOffset = c.start - place.start};
  }
};

}  // namespace

// The filters of a search by words as the memory applies them, the same as
// the statements' first column: a hit passes when its chunk is of the
// vault, its source's path starts with any prefix (none limits none) or is
// one of the paths, and its kind is one of the kinds (none limits none).
// With a chunk whose source is not there, a test of the source fails, as
// NULL does in the statements.
struct Search::MemoryFilter {
  // A path prefix as the statements test it, substr(path, 1, length(prefix))
  // = prefix, for a plain prefix: SQLite counts characters by their lead
  // bytes (a lead byte of 0xC0 or more takes every continuation byte after
  // it) and stops at a NUL, so a path that is not valid UTF-8 is cut as it
  // cuts it.
  struct PathPrefix {
    std::string text;
    size_t characters = 0;
    bool ascii = true;  // no byte above 0x7F and no NUL: each byte is a character

    PathPrefix() = default;
    explicit PathPrefix(std::string p) : text(std::move(p)) {
      for (const char c : text) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        ascii = ascii && c != '\0' && static_cast<unsigned char>(c) < 0x80;
      }
    }
    bool Holds(std::string_view path) const {
      // The path's first characters are then the prefix's bytes exactly
      // when its first bytes are.
      if (ascii) return path.starts_with(text);
      size_t i = 0;
      for (size_t n = characters; n > 0 && i < path.size() && path[i] != '\0'; --n) {
        if (static_cast<unsigned char>(path[i++]) >= 0xC0) {
          while (i < path.size() && (static_cast<unsigned char>(path[i]) & 0xC0) == 0x80) ++i;
        }
      }
      return path.substr(0, i) == text;
    }
  };

  // The prefixes, paths and kinds are the caller's, held while the filter
  // is used.
  std::optional<int64_t> vault;
  std::span<const PathPrefix> prefixes;
  // The source's path limits: it starts with one of prefixes, any path when
  // there are none (as the prefix "" reads), but a source must be there.
  bool by_prefix = false;
  std::span<const std::string> paths;
  bool by_path = false;
  std::span<const SourceKind> kinds;

  bool Passes(const CoarseMemory::Held& held, const CoarseMemory::TextChunk& c) const {
    if (!vault || c.vault != *vault) return false;
    const CoarseMemory::TextSource* s = held.Source(c.source);
    if (by_path) return s != nullptr && std::find(paths.begin(), paths.end(), s->path) != paths.end();
    if (by_prefix) {
      if (s == nullptr) return false;
      bool under = prefixes.empty();
      for (const PathPrefix& p : prefixes) under = under || p.Holds(s->path);
      if (!under) return false;
    }
    if (!kinds.empty()) {
      return s != nullptr &&
             std::any_of(kinds.begin(), kinds.end(), [&](const SourceKind& k) { return k.str() == s->kind; });
    }
    return true;
  }
  // Whether every chunk held should pass: all are of the vault, and no
  // path or kind limits them (a chunk whose source is missing would still
  // fail a prefix, which is why the hits taken are tested all the same).
  bool LikelyPassesEvery(const CoarseMemory::Held& held) const {
    if (!vault || !held.OnlyOf(*vault) || by_path || !kinds.empty()) return false;
    return std::all_of(prefixes.begin(), prefixes.end(), [](const PathPrefix& p) { return p.text.empty(); });
  }
};

std::string Expression(std::string_view text, bool prefix) {
  // Room for the words, their quotes and the star: a word or two typed
  // fits in the string itself.
  std::string out;
  out.reserve(text.size() + 8);
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    // Skip white space and NULs; an invalid byte is a character that is not
    // space.
    base::DecodedRune r = base::DecodeRune(text, i);
    if (IsSeparator(r)) {
      i += r.size;
      continue;
    }
    const size_t start = i;
    while (i < text.size()) {
      r = base::DecodeRune(text, i);
      if (IsSeparator(r)) break;
      i += r.size;
    }
    if (any) out += ' ';
    AppendQuotedWord(out, text.substr(start, i - start));
    any = true;
  }
  if (any && prefix) out += '*';
  return out;
}

base::Result<std::pair<std::string, std::string>> FormatPrefixes(const std::vector<std::string>& prefixes) {
  std::vector<std::string> nfc;
  std::vector<std::string> nfd;
  nfc.reserve(prefixes.size());
  nfd.reserve(prefixes.size());
  for (const std::string& p : prefixes) {
    nfc.push_back(base::ToNFC(p));
    nfd.push_back(base::ToNFD(p));
  }
  return std::make_pair(base::JsonArray(nfc), base::JsonArray(nfd));
}

base::Result<std::vector<SearchResult>> Search::FindLexical(const base::Context& ctx, const VaultID& vault,
                                                            const domain::source::LexicalQuery& query) {
  if (query.Limit <= 0) return base::Fail(base::Errorf("a search by words needs a positive limit, got %d", query.Limit));
  return FindResults(ctx, vault, query, Table::kChunks);
}

base::Result<std::vector<SearchResult>> Search::GetNamedSections(const base::Context& ctx, const VaultID& vault,
                                                                 const domain::source::LexicalQuery& query) {
  if (query.Limit <= 0) return base::Fail(base::Errorf("a search by name needs a positive limit, got %d", query.Limit));
  return FindResults(ctx, vault, query, Table::kSections);
}

base::Result<std::vector<SearchResult>> Search::FindResults(const base::Context& ctx, const VaultID& vault,
                                                            const domain::source::LexicalQuery& query, Table table) {
  // Typed words are held to the search box's bound here too: a caller that
  // passes a page of text asks for its first words, not for thousands.
  const std::string expression = query.IsRaw ? std::string(base::TrimSpace(NulsAsBlanks(query.Text)))
                                             : Expression(domain::source::TypedText(query.Text), query.IsGrowing);
  if (expression.empty()) return std::vector<SearchResult>();
  std::string nfc;
  std::string nfd;
  if (!query.PathPrefix.empty()) {
    nfc = base::ToNFC(query.PathPrefix);
    nfd = base::ToNFD(query.PathPrefix);
  }
  const bool chunks = table == Table::kChunks;
  // Only a raw expression can be refused by the engine: typed words are
  // always quoted.
  auto fail = [&](const base::Error& err) { return base::Fail(query.IsRaw ? WordsError(err) : err); };
  std::vector<SearchResult> results;
  if (auto reader = ReadWords(ctx)) {
    bool plain = PlainText(nfc) && PlainText(nfd);
    for (const SourceKind& k : query.Kinds) plain = plain && PlainText(k.str());
    if (plain) {
      MemoryFilter filter;
      filter.vault = reader->held().VaultRow(vault.view());
      // The statements test both forms; a form the other repeats (any ASCII
      // prefix) is tested once, and no prefix ("") is none to test.
      std::array<MemoryFilter::PathPrefix, 2> forms;
      size_t form_count = 0;
      if (!nfc.empty()) forms[form_count++] = MemoryFilter::PathPrefix(nfc);
      if (!nfd.empty() && nfd != nfc) forms[form_count++] = MemoryFilter::PathPrefix(nfd);
      filter.prefixes = std::span(forms.data(), form_count);
      filter.by_prefix = true;
      filter.kinds = query.Kinds;
      // Results that need a large block take room for as many as the limit
      // asks (within reason), not only for those found: searches of one
      // limit then take large blocks of one size, which the allocator hands
      // back whole, where a block of each size met would be cut and joined
      // again at every search. A few results keep a small block of their
      // own, which the allocator keeps at hand.
      constexpr size_t kLargeBlock = 1024;
      auto room = [&](size_t n) {
        if (n * sizeof(SearchResult) >= kLargeBlock) n = std::max(n, ExpectedHits(query.Limit));
        results.reserve(n);
      };
      auto take = [&](int64_t id, const CoarseMemory::TextChunk& c, double rank) {
        const CoarseMemory::Held& h = reader->held();
        SearchResult& r = results.emplace_back(HeldPlace{h, id, c, *h.Source(c.source), chunks});
        if (chunks) r.WordScore = -rank;
      };
      auto ranked = RankInMemory(ctx, *reader, chunks ? Table::kChunks : Table::kSections, expression, query.Limit,
                                 query.PerSource, filter, room, take);
      if (!ranked) return fail(ranked.error());
      if (*ranked) return results;
      results.clear();
    }
  }
  const auto name = chunks ? internal::StatementName("lexical") : internal::StatementName("sections");
  const std::string kinds = JsonKinds(query.Kinds);
  for (int64_t window = FirstWindow(query.Limit);; window = NextWindow(window)) {
    results.clear();
    auto rows = db_.QueryContext(ctx, internal::Statement(name), {expression, vault.view(), kinds, nfc, nfd, window});
    if (!rows) return fail(rows.error());
    PerSource<std::string> bound(query.PerSource);
    SearchResult r;
    auto passes = [&]() -> base::Result<bool> {
      int64_t passing = 0;
      int64_t id = 0;
      std::string kind;
      double score = 0;
      r = SearchResult();
      // A hit whose chunk or source is gone has NULLs for its place, and
      // does not pass: it is read no further.
      if (base::Error err = platform::sqlite::ScanValue(rows->Values().front(), &passing)) return base::Fail(err);
      if (passing == 0) return false;
      QUORL_RETURN_IF_ERROR(rows->Take(passing, id, r.Path, kind, r.VersionID, r.FileHash, r.Start, r.Length,
                                       r.PlaceLabel, r.MatchOffset, score));
      r.ChunkID = ChunkID(std::to_string(id));
      r.Kind = SourceKind(std::move(kind));
      if (chunks) r.WordScore = score;
      return bound.Keeps(r.Path, r.Start, r.Length);
    };
    auto settled = ReadWindow(*rows, window, query.Limit, passes, [&]() -> base::Result<void> {
      results.push_back(std::move(r));
      return base::Ok();
    });
    if (!settled) return fail(settled.error());
    if (*settled) return results;
  }
}

base::Result<std::vector<WordMatch>> Search::FindWords(const base::Context& ctx, const VaultID& vault,
                                                       const domain::searchquery::WordQuery& query) {
  const std::string expression = NulsAsBlanks(query.Expression);
  std::string paths;
  std::pair<std::string, std::string> prefixes;
  if (!query.Paths.empty()) {
    paths = base::JsonArray(query.Paths);
  } else {
    auto formatted = FormatPrefixes(query.PathPrefixes);
    if (!formatted) return base::Fail(base::Errorf("encode the path prefixes: %w", formatted.error()));
    prefixes = std::move(*formatted);
  }
  std::vector<WordMatch> matches;
  if (auto reader = ReadWords(ctx)) {
    bool plain = true;
    MemoryFilter filter;
    std::vector<MemoryFilter::PathPrefix> forms;
    filter.vault = reader->held().VaultRow(vault.view());
    if (!query.Paths.empty()) {
      filter.by_path = true;
      for (const std::string& p : query.Paths) plain = plain && PlainText(p);
      filter.paths = query.Paths;
    } else {
      filter.by_prefix = !query.PathPrefixes.empty();
      for (const std::string& p : query.PathPrefixes) {
        std::string nfc = base::ToNFC(p);
        std::string nfd = base::ToNFD(p);
        plain = plain && PlainText(nfc) && PlainText(nfd);
        // A prefix whose forms are the same (any ASCII one) is tested once.
        const bool same = nfd == nfc;
        forms.emplace_back(std::move(nfc));
        if (!same) forms.emplace_back(std::move(nfd));
      }
      filter.prefixes = forms;
      for (const SourceKind& k : query.SourceKinds) plain = plain && PlainText(k.str());
      filter.kinds = query.SourceKinds;
    }
    if (plain) {
      // A condition's few hundred candidates are not moved as they come,
      // and room is made for those alone: a match is large.
      auto ranked = RankInMemory(ctx, *reader, Table::kChunks, expression, query.Limit, 0, filter,
                                 [&](size_t n) { matches.reserve(n); },
                                 [&](int64_t id, const CoarseMemory::TextChunk& c, double rank) {
                                   WordMatch& m = matches.emplace_back(WordMatch{ChunkID(std::to_string(id)), -rank});
                                   // A chunk whose source the memory lacks has its place asked apart.
                                   const CoarseMemory::Held& h = reader->held();
                                   if (const CoarseMemory::TextSource* source = h.Source(c.source)) {
                                     m.Place.emplace(HeldPlace{h, id, c, *source, true});
                                   }
                                 });
      if (!ranked) return base::Fail(WordsError(ranked.error()));
      if (*ranked) return matches;
      matches.clear();
    }
  }
  const std::string kinds = query.Paths.empty() ? JsonKinds(query.SourceKinds) : std::string();
  for (int64_t window = FirstWindow(query.Limit);; window = NextWindow(window)) {
    matches.clear();
    auto rows = query.Paths.empty()
                    ? db_.QueryContext(ctx, internal::Statement("words"),
                                       {expression, vault.view(), prefixes.first, prefixes.second, kinds, window})
                    : db_.QueryContext(ctx, internal::Statement("words_paths"), {expression, vault.view(), paths, window});
    if (!rows) return base::Fail(WordsError(rows.error()));
    auto settled = ReadWindow(*rows, window, query.Limit, [&]() -> base::Result<void> {
      int64_t passes = 0;
      int64_t id = 0;
      WordMatch& m = matches.emplace_back();
      std::optional<std::string> path;
      std::optional<std::string> kind;
      SearchResult place;
      QUORL_RETURN_IF_ERROR(rows->Take(passes, id, m.Score, path, kind, place.VersionID, place.FileHash, place.Start,
                                       place.Length, place.PlaceLabel, place.MatchOffset));
      m.Chunk = ChunkID(std::to_string(id));
      // A chunk without its source row has no place, as the enclosing
      // statement gives none.
      if (path && kind) {
        place.ChunkID = m.Chunk;
        place.Path = std::move(*path);
        place.Kind = SourceKind(std::move(*kind));
        m.Place = std::move(place);
      }
      return base::Ok();
    });
    if (!settled) return base::Fail(WordsError(settled.error()));
    if (*settled) return matches;
  }
}

std::optional<CoarseMemory::WordReader> Search::ReadWords(const base::Context& ctx) {
  if (!coarse_) return std::nullopt;
  return coarse_->ReadWords(ctx);
}

base::Result<std::optional<int64_t>> Search::CountKindsInMemory(const base::Context& ctx, const VaultID& vault,
                                                                const std::vector<SourceKind>& kinds, int64_t limit) {
  std::vector<std::string> named;
  named.reserve(kinds.size());
  for (const SourceKind& k : kinds) {
    if (!PlainText(k.str())) return std::optional<int64_t>();
    named.push_back(k.str());
  }
  auto reader = ReadWords(ctx);
  if (!reader) return std::optional<int64_t>();
  // The memory answers for the file as a read of it now finds it: after a
  // commit it may still be (it took in an own commit), which it checks once.
  for (int run = 0;; ++run) {
    int64_t tables = 0;
    int64_t version = 0;
    QUORL_RETURN_IF_ERROR(reader->db().QueryRowContext(ctx, internal::Statement("words_version")).Scan(tables, version));
    if (reader->Current(version)) break;
    if (run > 0 || !reader->Recheck(ctx)) return std::optional<int64_t>();
  }
  const std::optional<int64_t> row = reader->held().VaultRow(vault.view());
  if (!row) return std::optional<int64_t>(0);
  return std::optional<int64_t>(reader->held().CountKinds(*row, named, limit));
}

template <typename Room, typename Take>
base::Result<bool> Search::RankInMemory(const base::Context& ctx, CoarseMemory::WordReader& reader, Table table,
                                        const std::string& expression, int64_t limit, int64_t each,
                                        const MemoryFilter& filter, Room&& room, Take&& take) {
  const bool of_chunks = table == Table::kChunks;
  const auto asking = of_chunks ? internal::StatementName("rank_chunks") : internal::StatementName("rank_sections");
  const auto trusting =
      of_chunks ? internal::StatementName("rank_chunks_every") : internal::StatementName("rank_sections_every");
  const CoarseMemory::Held& h = reader.held();
  // The statement asks the memory about each hit before scoring it. A vault
  // the memory does not hold passes nothing; the full-text table still
  // reads the expression, to refuse one it cannot.
  class Passing final : public platform::sqlite::RowFilter {
   public:
    Passing(const CoarseMemory::Held& held, const MemoryFilter& filter) : held_(held), filter_(filter) {}
    // The table meets its hits by ascending id.
    bool Passes(int64_t row) const override {
      const CoarseMemory::TextChunk* c = held_.Chunk(row, near_);
      return c != nullptr && filter_.Passes(held_, *c);
    }

   private:
    const CoarseMemory::Held& held_;
    const MemoryFilter& filter_;
    mutable size_t near_ = 0;
  } passing(h, filter);
  // When every chunk should pass, none is looked up as the table ranks
  // (the statement calls no filter at all, a call a hit being most of what
  // a common word's search adds to ranking): the hits are tested as they
  // are taken, and a hit that fails (a word row whose chunk is gone) has
  // the search run again asking about each.
  bool ask_each = !filter.LikelyPassesEvery(h);
  // A limit of 0 still steps into the hits, for the same reason. Hits of
  // a source past its bound do not count, so a bounded search ranks a
  // window of hits, wider while it leaves the limit unfilled.
  const bool bounded = each > 0 && limit > 0;
  int64_t rows_wanted = bounded ? FirstWindow(limit) : limit > 0 ? limit : limit == 0 ? 1 : kWholeIndex;
  struct Hit {
    int64_t id = 0;
    const CoarseMemory::TextChunk* chunk = nullptr;
    double rank = 0;
  };
  // Room is made at the first hit: a search that finds none allocates
  // nothing.
  std::vector<Hit> hits;
  for (;;) {
    // The connection's rows tell the data version the statement read the
    // file at, known from the first step on. After a commit the memory may
    // still be of the file (it took in an own commit): it checks, and the
    // statement runs once more.
    platform::sqlite::Rows rows;
    bool more = false;
    const platform::sqlite::Value rows_filter(static_cast<const platform::sqlite::RowFilter*>(&passing));
    for (int run = 0;; ++run) {
      QUORL_ASSIGN_OR_RETURN(rows, ask_each ? reader.db().QueryContext(ctx, internal::Statement(asking),
                                                                       {expression, rows_wanted, rows_filter})
                                            : reader.db().QueryContext(ctx, internal::Statement(trusting),
                                                                       {expression, rows_wanted}));
      more = rows.Next();
      if (base::Error err = rows.Err()) return base::Fail(err);
      const std::optional<int64_t> version = rows.DataVersion();
      if (!version) return base::Fail(rows.CloseAfter(base::NewError("the data version is missing")));
      if (reader.Current(*version)) break;
      QUORL_RETURN_IF_ERROR(rows.Close());
      if (run > 0 || !reader.Recheck(ctx)) return false;
    }
    hits.clear();
    bool failed = false;
    int64_t ranked = 0;
    PerSource<int32_t> bound(bounded ? each : 0);
    // Without a bound of each source every row is a hit to keep, so the
    // rows are all read before any is looked up in the memory: the lookups
    // then run back to back, their reads of memory overlapping, rather
    // than one between each two steps of the statement.
    auto passes = [&](Hit& hit) {
      hit.chunk = h.Chunk(hit.id);
      return hit.chunk != nullptr && filter.Passes(h, *hit.chunk);
    };
    for (; more; more = rows.Next()) {
      if (limit >= 0 && static_cast<int64_t>(hits.size()) >= limit) break;
      ++ranked;
      // The statement's two columns, read as they are without the general
      // scan's bookkeeping, which a search by words pays for each hit.
      Hit hit;
      const std::vector<platform::sqlite::Value>& values = rows.Values();
      if (values.size() != 2) {
        return base::Fail(rows.CloseAfter(base::Errorf("a ranked hit has %d columns, not 2", values.size())));
      }
      if (base::Error err = platform::sqlite::ScanValue(values[0], &hit.id)) return base::Fail(rows.CloseAfter(err));
      if (base::Error err = platform::sqlite::ScanValue(values[1], &hit.rank)) return base::Fail(rows.CloseAfter(err));
      if (bounded) {
        if (!passes(hit)) {
          failed = true;
          break;
        }
        // The place as the hit is answered: the large chunk around it.
        const CoarseMemory::TextChunk& c = *hit.chunk;
        const CoarseMemory::TextChunk* around = of_chunks && c.parent ? h.Chunk(*c.parent) : nullptr;
        const CoarseMemory::TextChunk& place = around != nullptr ? *around : c;
        if (!bound.Keeps(c.source, place.start, place.length)) continue;
      }
      if (hits.capacity() == 0) hits.reserve(ExpectedHits(limit));
      hits.push_back(hit);
    }
    if (!bounded) failed = !std::all_of(hits.begin(), hits.end(), passes);
    if (base::Error err = rows.Err()) return base::Fail(rows.CloseAfter(err));
    QUORL_RETURN_IF_ERROR(rows.Close());
    // A full window that left the limit unfilled may hide hits of other
    // sources past it.
    if (!failed && bounded && static_cast<int64_t>(hits.size()) < limit && rows_wanted != kWholeIndex &&
        ranked >= rows_wanted) {
      rows_wanted = NextWindow(rows_wanted);
      continue;
    }
    if (!failed) break;
    // Asked about each, a hit that fails is the memory's fault: the
    // statements answer.
    if (ask_each) return false;
    ask_each = true;
  }
  room(hits.size());
  for (const Hit& hit : hits) take(hit.id, *hit.chunk, hit.rank);
  return true;
}

base::Result<std::map<ChunkID, double>> Search::GetWordScores(const base::Context& ctx, const VaultID&,
                                                              const std::string& expression,
                                                              const std::vector<ChunkID>& chunks) {
  std::map<ChunkID, double> scores;
  if (chunks.empty()) return scores;
  std::string ids = "[";
  for (size_t i = 0; i < chunks.size(); ++i) {
    QUORL_ASSIGN_OR_RETURN(int64_t row, Row(chunks[i]));
    if (i > 0) ids += ',';
    ids += std::to_string(row);
  }
  ids += ']';
  auto rows = db_.QueryContext(ctx, internal::Statement("word_scores"), {NulsAsBlanks(expression), ids});
  if (!rows) return base::Fail(WordsError(rows.error()));
  auto read = ForEach(*rows, [&]() -> base::Result<void> {
    int64_t id = 0;
    double score = 0;
    QUORL_RETURN_IF_ERROR(rows->Scan(id, score));
    scores[ChunkID(std::to_string(id))] = score;
    return base::Ok();
  });
  if (!read) return base::Fail(WordsError(read.error()));
  return scores;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
