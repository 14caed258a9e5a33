/*
 * Scores a note against a search phrase by plain substring tests on lower-cased text. ParseQuery
 * prepares the phrase once, and ScoreText and ScoreName then use it for each note; their points
 * are separate and can be added. Words match inside longer words too.
 */
#include "agents-tools-vault/backend/notescore/notescore.h"

#include "base/unicode.h"

namespace quorl::plugins::agents_tools_vault::backend::notescore {

namespace {

// All of these are ASCII, so trimming or splitting at them never cuts through a multi-byte UTF-8
// character.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool HasWord(const Query& query, std::string_view lowered) {
  for (const std::string& word : query.Words) {
    if (word.size() > 1 && Contains(lowered, word)) return true;
  }
  return false;
}

}  // namespace

Query ParseQuery(std::string_view query) {
  Query out;
  out.Text = base::ToLower(Trim(query));
  // A view into out.Text, which must not change during the loop; the words are copied out of it.
  std::string_view rest = out.Text;
  while (!rest.empty()) {
    while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !IsSpace(rest[end])) ++end;
    if (end > 0) out.Words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return out;
}

TextScore ScoreText(const Query& query, std::string_view content, std::string_view body) {
  TextScore out;
  const std::string lowered = base::ToLower(content);
  // An empty phrase is found in every text, so a blank query scores 40 here and 150 in ScoreName.
  if (Contains(lowered, query.Text)) out.Score += 40;
  for (const std::string& word : query.Words) {
    if (word.size() > 1 && Contains(lowered, word)) out.Score += 10;
  }
  std::vector<std::string_view> lines;
  // Runs at least once, so an empty body gives one empty line, and a final line break gives an
  // empty last line.
  for (size_t at = 0;;) {
    const size_t end = body.find('\n', at);
    lines.push_back(body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // Matches on a lower-cased copy but takes the snippet from the original line, so its letter case
  // survives. Since only body lines are looked at, a phrase found elsewhere in the content scores
  // without giving a snippet.
  auto pick = [&](auto matches) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (matches(base::ToLower(lines[i]))) {
        out.Snippet = std::string(Trim(lines[i]));
        out.Line = static_cast<int64_t>(i) + 1;
        return true;
      }
    }
    return false;
  };
  // The word pass runs only when no line holds the phrase, so a later line with the phrase wins
  // over an earlier one with a word.
  if (!pick([&](const std::string& line) { return Contains(line, query.Text); })) {
    pick([&](const std::string& line) { return HasWord(query, line); });
  }
  return out;
}

int64_t ScoreName(const Query& query, std::string_view name, std::string_view path) {
  const std::string lname = base::ToLower(name);
  const std::string lpath = base::ToLower(path);
  int64_t score = 0;
  if (Contains(lname, query.Text)) score += 100;
  if (Contains(lpath, query.Text)) score += 50;
  // Each repeat of a word adds its points again. For "tide" in "Tide tables" at "Sea/tide.md" the
  // sum is 100 + 50 + 25 + 15 = 190.
  for (const std::string& word : query.Words) {
    if (word.size() <= 1) continue;
    if (Contains(lname, word)) score += 25;
    if (Contains(lpath, word)) score += 15;
  }
  return score;
}

}  // namespace quorl::plugins::agents_tools_vault::backend::notescore
