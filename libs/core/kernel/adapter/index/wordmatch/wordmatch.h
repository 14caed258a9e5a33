// Matching words against passages that are not rows of the index: each call
// fills a private in-memory full-text table with the passages and asks it
// (or, for plain words, splits the passages with that table's own
// tokenizer), so the answers follow the same FTS5 rules as the index's own
// search while never touching the index or waiting for its writer.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/search/word_matching.h"
#include "platform/embed/embed.h"

namespace quorl::core::kernel::adapter::index::wordmatch {

// The statements in "sql".
const platform::embed::Files& EmbeddedFiles();

// The tables a matcher keeps between calls for the next ones. Opening an
// in-memory database and making its full-text table costs more than
// matching a query's few hundred passages, so a table is filled inside a
// transaction that is rolled back, and kept empty for the next call.
inline constexpr size_t kIdleTables = 4;
// A call splits its texts between up to kIdleTables tables, each given at
// least this many.
inline constexpr size_t kTextsPerPart = 64;

struct MatcherOptions {
  // An expression of plain words (each one token, no operator) is matched
  // by the tables' tokenizer alone, without filling the table: a text
  // matches when every word is among its tokens, as the table would answer.
  // Off: the table answers every expression (to compare the two).
  bool tokenize_plain_words = true;
};

// Any number of calls may run at once; each has a table of its own.
class Matcher final : public port::search::WordMatching {
 public:
  explicit Matcher(MatcherOptions opts = {});
  ~Matcher() override;
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // No texts answer an empty list without opening anything, whatever the
  // expression. An expression the engine refuses fails with
  // port::search::ErrInvalidWordsQuery joined to SQLite's message.
  base::Result<std::vector<bool>> MatchWords(const base::Context& ctx, std::string_view expression,
                                             const std::vector<std::string>& texts) override;

  // How many tables wait for a call; at most kIdleTables.
  size_t IdleTables() const;

 private:
  class Table;
  base::Result<std::unique_ptr<Table>> Take(const base::Context& ctx);
  void Give(std::unique_ptr<Table> table);
  // The matches of expression among texts on one table.
  base::Result<std::vector<bool>> MatchOn(const base::Context& ctx, std::string_view expression,
                                          std::span<const std::string> texts);

  const MatcherOptions opts_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Table>> idle_;
};

}  // namespace quorl::core::kernel::adapter::index::wordmatch
