// The scores of note_search: a phrase and its words, found in a note's
// name, path and text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::agents_tools_vault::backend::notescore {

struct Query {
  // Trimmed and lower-cased (the simple per-character mapping).
  std::string Text;
  // Text split at runs of white space; a word given twice is here twice.
  std::vector<std::string> Words;
};

Query ParseQuery(std::string_view query);

struct TextScore {
  int64_t Score = 0;
  std::string Snippet;  // empty when no line matched
  int64_t Line = 0;     // from 1; 0 with no snippet
};

// 40 for the phrase in the content, 10 for each word longer than one byte;
// the snippet is the first body line holding the phrase, else the first
// holding a word.
TextScore ScoreText(const Query& query, std::string_view content, std::string_view body);

// 100 for the phrase in the name, 50 in the path; 25 and 15 for each word
// longer than one byte.
int64_t ScoreName(const Query& query, std::string_view name, std::string_view path);

}  // namespace quorl::plugins::agents_tools_vault::backend::notescore
