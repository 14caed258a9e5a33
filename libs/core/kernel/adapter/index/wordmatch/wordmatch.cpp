#include "core/kernel/adapter/index/wordmatch/wordmatch.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/format.h"
#include "base/task_group.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/wordmatch/sql_files.h"
#include "core/kernel/port/search/errors.h"
#include "platform/sqlite/errors.h"
#include "platform/sqlite/sqlite_driver.h"
#include "platform/sqlite/tokenizer.h"

namespace quorl::core::kernel::adapter::index::wordmatch {

namespace {

using platform::sqlite::DriverConn;
using platform::sqlite::DriverStmt;
using platform::sqlite::Value;

using Statements = sqlfile::Statements<kEmbeddedFilesNames, EmbeddedFiles>;
using StatementName = Statements::Name;

std::string_view Statement(StatementName name) { return Statements::Text(name); }

// The words of an expression made of plain words alone, as the engine reads
// it: barewords (ASCII letters, digits, "_", SUB, any byte past ASCII) apart
// by spaces, none of them an operator, which the engine joins with AND.
// None for anything else: quotes, prefixes, columns, groups, operators.
std::optional<std::vector<std::string_view>> PlainWords(std::string_view expression) {
  if (!base::IsValidUTF8(expression)) return std::nullopt;
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < expression.size()) {
    if (expression[i] == ' ') {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < expression.size() && expression[i] != ' ') {
      const auto c = static_cast<unsigned char>(expression[i]);
      const bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == 0x1A || c >= 0x80;
      if (!bare) return std::nullopt;
      ++i;
    }
    const std::string_view word = expression.substr(start, i - start);
    if (word == "AND" || word == "OR" || word == "NOT" || word == "NEAR") return std::nullopt;
    words.push_back(word);
  }
  if (words.empty()) return std::nullopt;
  return words;
}

// err, or err joined with the failure of closing; the closing failure alone
// when err is null.
base::Error WithClose(base::Error err, const base::Result<void>& closed) {
  if (closed) return err;
  return base::Join({std::move(err), closed.error()});
}

}  // namespace

// One in-memory database with its empty full-text table and the two
// statements a call runs on it. Every connection to ":memory:" is a
// database of its own, so the table lives exactly as long as the
// connection.
class Matcher::Table {
 public:
  static base::Result<std::unique_ptr<Table>> Open(const base::Context& ctx) {
    auto connector = platform::sqlite::NewConnector({":memory:"});
    auto conn = connector->Connect(ctx);
    if (!conn) return base::Fail(base::Errorf("open the word matcher: %w", conn.error()));
    auto table = std::unique_ptr<Table>(new Table(std::move(*conn)));
    if (auto made = table->conn_->Exec(ctx, Statement("create_texts"), {}); !made) {
      return base::Fail(base::Errorf("create the word table: %w", made.error()));
    }
    auto insert = table->conn_->Prepare(ctx, Statement("insert_text"));
    if (!insert) return base::Fail(base::Errorf("prepare the word table: %w", insert.error()));
    table->insert_ = std::move(*insert);
    auto match = table->conn_->Prepare(ctx, Statement("match"));
    if (!match) return base::Fail(base::Errorf("prepare the word table: %w", match.error()));
    table->match_ = std::move(*match);
    return table;
  }

  ~Table() {
    // Statements go before the connection that made them.
    if (match_) (void)match_->Close();
    if (insert_) (void)insert_->Close();
    (void)conn_->Close();
  }

  // The matches of expression among texts. The table is empty again
  // afterwards, or the call fails and the table must not be used again.
  base::Result<std::vector<bool>> Match(const base::Context& ctx, std::string_view expression,
                                        std::span<const std::string> texts) {
    // One transaction for the whole table: committed text by text, the
    // full-text table would write a segment for each. Nothing is committed.
    if (auto begun = conn_->Begin(ctx, {}); !begun) {
      return base::Fail(base::Errorf("begin the word table: %w", begun.error()));
    }
    auto filled = Fill(ctx, texts);
    auto matches = filled ? Read(ctx, expression, texts.size())
                          : base::Result<std::vector<bool>>(base::Fail(filled.error()));
    if (auto undone = conn_->Rollback(); !undone) {
      return base::Fail(WithClose(matches ? base::Error() : matches.error(), undone));
    }
    if (!matches && platform::sqlite::IsFullTextQueryError(matches.error())) {
      return base::Fail(base::Errorf("%w: %w", port::search::ErrInvalidWordsQuery(), matches.error()));
    }
    return matches;
  }

  // The matches of plain words among texts by their tokens; none when a
  // word is not exactly one token (then a phrase to the engine) or a text
  // cannot be tokenized, which the table then answers.
  std::optional<std::vector<bool>> MatchTokens(std::span<const std::string_view> words,
                                               std::span<const std::string> texts) {
    using platform::sqlite::WordTokenizer;
    // Made when first wanted: a table that only ever answers expressions
    // opens no second connection.
    if (!tokenizer_) {
      auto opened = WordTokenizer::Open();
      if (!opened) return std::nullopt;
      tokenizer_ = std::move(*opened);
    }
    // Each distinct term by its place, so that a token is looked up once
    // however many words the expression holds.
    std::unordered_map<std::string, size_t> terms;
    for (std::string_view word : words) {
      std::vector<std::string> tokens;
      auto split = tokenizer_->Tokenize(word, WordTokenizer::Purpose::kQuery, [&](std::string_view t) {
        tokens.emplace_back(t);
        return tokens.size() < 2;
      });
      if (!split || tokens.size() != 1) return std::nullopt;
      terms.try_emplace(std::move(tokens[0]), terms.size());
    }
    std::vector<bool> matches(texts.size(), false);
    std::vector<bool> seen(terms.size());
    std::string token;
    for (size_t i = 0; i < texts.size(); ++i) {
      std::fill(seen.begin(), seen.end(), false);
      size_t missing = terms.size();
      auto read = tokenizer_->Tokenize(texts[i], WordTokenizer::Purpose::kDocument, [&](std::string_view t) {
        token.assign(t);
        if (auto it = terms.find(token); it != terms.end() && !seen[it->second]) {
          seen[it->second] = true;
          --missing;
        }
        return missing > 0;
      });
      if (!read) return std::nullopt;
      matches[i] = missing == 0;
    }
    return matches;
  }

 private:
  explicit Table(std::unique_ptr<DriverConn> conn) : conn_(std::move(conn)) {}

  base::Result<void> Fill(const base::Context& ctx, std::span<const std::string> texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      const Value args[] = {static_cast<int64_t>(i + 1), std::string_view(texts[i])};
      if (auto done = insert_->Exec(ctx, args); !done) {
        return base::Fail(base::Errorf("fill the word table: %w", done.error()));
      }
    }
    return base::Ok();
  }

  base::Result<std::vector<bool>> Read(const base::Context& ctx, std::string_view expression, size_t count) {
    const Value args[] = {expression};
    auto rows = match_->Query(ctx, args);
    if (!rows) return base::Fail(rows.error());
    std::vector<bool> matches(count, false);
    std::vector<Value> row;
    base::Error err;
    for (;;) {
      auto next = (*rows)->Next(row);
      if (!next) {
        err = next.error();
        break;
      }
      if (!*next) break;
      if (row.size() != 1 || row[0].kind() != Value::Kind::kInteger) continue;
      const int64_t rowid = row[0].integer();
      if (rowid >= 1 && static_cast<uint64_t>(rowid) <= count) matches[static_cast<size_t>(rowid - 1)] = true;
    }
    if (base::Error failed = WithClose(std::move(err), (*rows)->Close())) return base::Fail(failed);
    return matches;
  }

  std::unique_ptr<DriverConn> conn_;
  std::unique_ptr<platform::sqlite::WordTokenizer> tokenizer_;
  std::unique_ptr<DriverStmt> insert_;
  std::unique_ptr<DriverStmt> match_;
};

Matcher::Matcher(MatcherOptions opts) : opts_(opts) {}
Matcher::~Matcher() = default;

size_t Matcher::IdleTables() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

base::Result<std::unique_ptr<Matcher::Table>> Matcher::Take(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto table = std::move(idle_.back());
      idle_.pop_back();
      return table;
    }
  }
  return Table::Open(ctx);
}

void Matcher::Give(std::unique_ptr<Table> table) {
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kIdleTables) {
      idle_.push_back(std::move(table));
      return;
    }
  }
  // Closed outside the lock: one table too many goes.
}

base::Result<std::vector<bool>> Matcher::MatchOn(const base::Context& ctx, std::string_view expression,
                                                 std::span<const std::string> texts) {
  QUORL_ASSIGN_OR_RETURN(auto table, Take(ctx));
  if (opts_.tokenize_plain_words) {
    if (auto words = PlainWords(expression)) {
      if (auto matches = table->MatchTokens(*words, texts)) {
        Give(std::move(table));
        return std::move(*matches);
      }
    }
  }
  auto matches = table->Match(ctx, expression, texts);
  // A refused expression leaves the table as empty as a match does; any
  // other failure may have left it in a state of its own, so it goes.
  if (matches || base::Is(matches.error(), port::search::ErrInvalidWordsQuery())) Give(std::move(table));
  return matches;
}

base::Result<std::vector<bool>> Matcher::MatchWords(const base::Context& ctx, std::string_view expression,
                                                    const std::vector<std::string>& texts) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (texts.empty()) return std::vector<bool>{};
  // Each text matches by itself, so a long list is split between tables
  // filled at once; a short one is not worth the threads.
  const size_t parts = std::min(kIdleTables, texts.size() / kTextsPerPart);
  if (parts <= 1) return MatchOn(ctx, expression, texts);
  const size_t step = (texts.size() + parts - 1) / parts;
  std::vector<base::Result<std::vector<bool>>> matched(parts, std::vector<bool>{});
  base::TaskGroup group(ctx);
  for (size_t k = 0; k < parts; ++k) {
    const std::span<const std::string> part =
        std::span(texts).subspan(k * step, std::min(step, texts.size() - k * step));
    group.Go([this, &matched, k, part, expression](const base::Context& c) -> base::Result<void> {
      matched[k] = MatchOn(c, expression, part);
      return base::Ok();  // each part keeps its own outcome
    });
  }
  // The parts never fail the group: it fails only when its context ended
  // before a part ran, and that part holds no answer.
  if (auto waited = group.Wait(); !waited) return base::Fail(std::move(waited).error());
  std::vector<bool> out;
  out.reserve(texts.size());
  for (auto& part : matched) {
    if (!part) return base::Fail(std::move(part).error());  // the first part's failure, as one table would meet
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

}  // namespace quorl::core::kernel::adapter::index::wordmatch
