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
  auto vault_row = VaultRow(ctx, db_, vault);
  if (!vault_row) {
    if (base::Is(vault_row.error(), ErrVaultNotInIndex())) return std::vector<SearchResult>();
    return base::Fail(vault_row.error());
  }
  const std::string nfc = base::ToNFC(query.PathPrefix);
  const std::string nfd = base::ToNFD(query.PathPrefix);
  const bool chunks = table == Table::kChunks;
  using internal::StatementName;
  platform::sqlite::Args args;
  const StatementName name =
      query.Kinds.empty() ? (chunks ? StatementName("lexical") : StatementName("sections"))
                          : (chunks ? StatementName("lexical_kinds") : StatementName("sections_kinds"));
  if (query.Kinds.empty()) {
    args = {expression, *vault_row, query.Limit, nfc, nfd};
  } else {
    args = {expression, *vault_row, JsonKinds(query.Kinds), query.Limit, nfc, nfd};
  }
  // Only a raw expression can be refused by the engine: typed words are
  // always quoted.
  auto fail = [&](const base::Error& err) { return base::Fail(query.IsRaw ? WordsError(err) : err); };
  auto rows = db_.QueryContext(ctx, internal::Statement(name), args);
  if (!rows) return fail(rows.error());
  std::vector<SearchResult> results;
  auto read = ForEach(*rows, [&]() -> base::Result<void> {
    SearchResult r;
    int64_t id = 0;
    std::string kind;
    double score = 0;
    QUORL_RETURN_IF_ERROR(
        rows->Scan(id, r.Path, kind, r.VersionID, r.FileHash, r.Start, r.Length, r.PlaceLabel, r.MatchOffset, score));
    r.ChunkID = ChunkID(std::to_string(id));
    r.Kind = SourceKind(std::move(kind));
    if (chunks) r.WordScore = score;
    results.push_back(std::move(r));
    return base::Ok();
  });
  if (!read) return fail(read.error());
  return results;
}

base::Result<std::vector<WordMatch>> Search::FindWords(const base::Context& ctx, const VaultID& vault,
                                                       const domain::searchquery::WordQuery& query) {
  auto vault_row = VaultRow(ctx, db_, vault);
  if (!vault_row) {
    if (base::Is(vault_row.error(), ErrVaultNotInIndex())) return std::vector<WordMatch>();
    return base::Fail(vault_row.error());
  }
  using internal::StatementName;
  const StatementName name = query.Paths.empty() ? StatementName("words") : StatementName("words_paths");
  platform::sqlite::Args args;
  if (!query.Paths.empty()) {
    args = {NulsAsBlanks(query.Expression), *vault_row, base::JsonArray(query.Paths), query.Limit};
  } else {
    auto prefixes = FormatPrefixes(query.PathPrefixes);
    if (!prefixes) return base::Fail(base::Errorf("encode the path prefixes: %w", prefixes.error()));
    args = {NulsAsBlanks(query.Expression), *vault_row, prefixes->first, prefixes->second, JsonKinds(query.SourceKinds),
            query.Limit};
  }
  auto rows = db_.QueryContext(ctx, internal::Statement(name), args);
  if (!rows) return base::Fail(WordsError(rows.error()));
  std::vector<WordMatch> matches;
  auto read = ForEach(*rows, [&]() -> base::Result<void> {
    int64_t id = 0;
    WordMatch m;
    QUORL_RETURN_IF_ERROR(rows->Scan(id, m.Score));
    m.Chunk = ChunkID(std::to_string(id));
    matches.push_back(std::move(m));
    return base::Ok();
  });
  if (!read) return base::Fail(WordsError(read.error()));
  return matches;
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
