#include "core/kernel/adapter/index/chunk/search.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/reading.h"
#include "core/kernel/adapter/index/chunk/statements.h"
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

int64_t NextWindow(int64_t window) {
  if (window == kWholeIndex || window > kWidestWindow / kWidening) return kWholeIndex;
  return window * kWidening;
}

// Reads the rows of one window of ranked hits, each marked in its first
// column by whether it passes the filters, and gives each passing row to
// take (which reads it from rows) until limit of them passed (a limit below
// 0 takes every one). Tells whether the window settles the search: the
// limit was filled, every hit was ranked, or the window held every hit (it
// gave fewer rows than it could hold), so no wider one could find more.
template <typename Take>
base::Result<bool> ReadWindow(platform::sqlite::Rows& rows, int64_t window, int64_t limit, Take&& take) {
  int64_t ranked = 0;
  int64_t found = 0;
  bool full = false;
  while (rows.Next()) {
    ++ranked;
    if (limit >= 0 && found >= limit) {
      full = true;
      break;
    }
    int64_t passes = 0;
    if (base::Error err = platform::sqlite::ScanValue(rows.Values().front(), &passes)) {
      return base::Fail(rows.CloseAfter(err));
    }
    if (passes == 0) continue;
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

bool IsSeparator(const base::DecodedRune& r) { return r.valid && (r.rune == 0 || base::IsSpace(r.rune)); }

}  // namespace

std::string Expression(std::string_view text, bool prefix) {
  std::string out;
  out.reserve(text.size() * 2 + 4);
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
  const std::string expression =
      query.IsRaw ? std::string(base::TrimSpace(NulsAsBlanks(query.Text))) : Expression(query.Text, query.IsGrowing);
  if (expression.empty()) return std::vector<SearchResult>();
  std::string nfc;
  std::string nfd;
  if (!query.PathPrefix.empty()) {
    nfc = base::ToNFC(query.PathPrefix);
    nfd = base::ToNFD(query.PathPrefix);
  }
  const bool chunks = table == Table::kChunks;
  const auto name = chunks ? internal::StatementName("lexical") : internal::StatementName("sections");
  const std::string kinds = JsonKinds(query.Kinds);
  // Only a raw expression can be refused by the engine: typed words are
  // always quoted.
  auto fail = [&](const base::Error& err) { return base::Fail(query.IsRaw ? WordsError(err) : err); };
  std::vector<SearchResult> results;
  for (int64_t window = FirstWindow(query.Limit);; window = NextWindow(window)) {
    results.clear();
    auto rows = db_.QueryContext(ctx, internal::Statement(name), {expression, vault.view(), kinds, nfc, nfd, window});
    if (!rows) return fail(rows.error());
    auto settled = ReadWindow(*rows, window, query.Limit, [&]() -> base::Result<void> {
      SearchResult& r = results.emplace_back();
      int64_t passes = 0;
      int64_t id = 0;
      std::string kind;
      double score = 0;
      QUORL_RETURN_IF_ERROR(rows->Take(passes, id, r.Path, kind, r.VersionID, r.FileHash, r.Start, r.Length,
                                       r.PlaceLabel, r.MatchOffset, score));
      r.ChunkID = ChunkID(std::to_string(id));
      r.Kind = SourceKind(std::move(kind));
      if (chunks) r.WordScore = score;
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
  const std::string kinds = query.Paths.empty() ? JsonKinds(query.SourceKinds) : std::string();
  std::vector<WordMatch> matches;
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
      QUORL_RETURN_IF_ERROR(rows->Take(passes, id, m.Score));
      m.Chunk = ChunkID(std::to_string(id));
      return base::Ok();
    });
    if (!settled) return base::Fail(WordsError(settled.error()));
    if (*settled) return matches;
  }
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
