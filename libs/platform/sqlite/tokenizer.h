// FTS5's own "unicode61" tokenizer with its default options: the tokens a
// full-text table made without a tokenize option takes from a text, for
// matching words outside any table.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace quorl::platform::sqlite {

class WordTokenizer {
 public:
  // Each tokenizer keeps an in-memory connection of its own, which lends it
  // the full-text engine.
  static base::Result<std::unique_ptr<WordTokenizer>> Open();
  ~WordTokenizer();
  WordTokenizer(const WordTokenizer&) = delete;
  WordTokenizer& operator=(const WordTokenizer&) = delete;

  enum class Purpose { kDocument, kQuery };
  // Calls token with each token of text, folded as the table keeps it, in
  // order, until token returns false. Not for two threads at once: the
  // tokenizer folds into a buffer of its own.
  base::Result<void> Tokenize(std::string_view text, Purpose purpose,
                              const std::function<bool(std::string_view)>& token) const;

 private:
  struct State;
  explicit WordTokenizer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorl::platform::sqlite
