/*
 * Builds the messages of query errors and finds the closest known name for a misspelt one. A parse
 * error joins its problems into one text and exposes a passed limit through Unwrap, so callers can
 * test for it without reading the message. Suggestions all go through one search, which compares
 * code points by edit distance.
 */
#include "core/kernel/domain/searchquery/problems.h"

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::core::kernel::domain::searchquery {

namespace {

// Comparing code points and not bytes makes one wrong accented letter cost 1, however many bytes
// it takes.
std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const base::DecodedRune r = base::DecodeRune(s, i);
    out.push_back(r.rune);
    i += r.size;
  }
  return out;
}

// Optimal string alignment: an insertion, a deletion, a replacement or a swap of two neighbours
// costs 1, and a swapped pair is not edited again. From "ca" to "abc" is therefore 3.
int Distance(const std::u32string& a, const std::u32string& b) {
  const size_t rows = a.size() + 1;
  const size_t cols = b.size() + 1;
  std::vector<int> d(rows * cols);
  // Holds the distance between the first i code points of a and the first j of b, so row 0 and
  // column 0 are plain lengths.
  auto at = [&](size_t i, size_t j) -> int& { return d[i * cols + j]; };
  for (size_t i = 0; i < rows; ++i) at(i, 0) = static_cast<int>(i);
  for (size_t j = 0; j < cols; ++j) at(0, j) = static_cast<int>(j);
  for (size_t i = 1; i < rows; ++i) {
    for (size_t j = 1; j < cols; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      // A swap looks back two rows and columns, hence the guards. It makes "tpo" to "top" cost 1,
      // not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, at(i - 2, j - 2) + 1);
      at(i, j) = best;
    }
  }
  return at(rows - 1, cols - 1);
}

std::optional<std::string> SuggestAmong(std::string_view text, std::span<const Function> functions, bool stages) {
  std::vector<std::string> names;
  for (const Function& f : functions) {
    if (f.IsStage == stages) names.push_back(f.Name);
  }
  return SuggestFrom(text, names);
}

}  // namespace

// The second position, the end of the problem, is accepted but not printed.
std::string FormatProblem(const Position& position, const Position&, std::string_view message,
                          std::string_view suggestion) {
  std::string out = base::Sprintf("%d:%d: %s", position.Line, position.Column, message);
  if (!suggestion.empty()) out += base::Sprintf(": did you mean %s?", suggestion);
  return out;
}

std::string FormatProblem(const Problem& problem) {
  return FormatProblem(problem.Position, problem.End, problem.Message, problem.Suggestion);
}

std::string ParseError::Message() const {
  std::string out = "the query is not valid: ";
  for (size_t i = 0; i < Problems.size(); ++i) {
    if (i > 0) out += "; ";
    out += FormatProblem(Problems[i]);
  }
  return out;
}

QUORL_DEFINE_ERROR(ErrExceedsLimit, kInvalidArgument, "the query exceeds a limit")

std::vector<base::Error> ParseError::Unwrap() const {
  if (!ExceedsLimit) return {};
  return {ErrExceedsLimit()};
}

base::Error NewParseError(std::vector<Problem> problems, bool exceeds_limit) {
  return base::MakeError<ParseError>(std::move(problems), exceeds_limit);
}

std::string RerankError::Message() const {
  std::string out = "no reranking service answered: ";
  for (size_t i = 0; i < Failures.size(); ++i) {
    if (i > 0) out += "; ";
    out += Failures[i].ConnectionName + ": " + Failures[i].Reason;
  }
  return out;
}

base::Error NewRerankError(std::vector<RerankFailure> failures) {
  return base::MakeError<RerankError>(std::move(failures));
}

std::string AmbiguousTargetError::Message() const {
  std::string joined;
  for (size_t i = 0; i < Paths.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += Paths[i];
  }
  return base::Sprintf("%q matches %d notes: %s; write the path", Target, static_cast<int64_t>(Paths.size()), joined);
}

std::optional<std::string> SuggestName(std::string_view text, std::span<const Function> functions) {
  return SuggestAmong(text, functions, false);
}

std::optional<std::string> SuggestStage(std::string_view text, std::span<const Function> functions) {
  return SuggestAmong(text, functions, true);
}

int AlignmentDistance(std::string_view a, std::string_view b) { return Distance(CodePoints(a), CodePoints(b)); }

std::optional<std::string> SuggestFrom(std::string_view text, std::span<const std::string> candidates) {
  const std::u32string t = CodePoints(text);
  // One more than the largest distance accepted. As the comparison below is strict, the earlier
  // candidate wins a tie.
  int best = 3;
  const std::string* choice = nullptr;
  for (const std::string& candidate : candidates) {
    const std::u32string c = CodePoints(candidate);
    // The distance is at least the difference of the lengths, so a candidate
    // that differs by more than 2 can never be chosen: skip its table.
    const size_t diff = t.size() > c.size() ? t.size() - c.size() : c.size() - t.size();
    if (diff > 2) continue;
    const int d = Distance(t, c);
    if (d < best) {
      best = d;
      choice = &candidate;
    }
  }
  // The distance must also be less than half the length of the text: 1 needs at least three code
  // points and 2 at least five. An empty text gets no suggestion.
  if (choice == nullptr || best > 2 || static_cast<size_t>(2 * best) >= t.size()) return std::nullopt;
  return *choice;
}

}  // namespace quorl::core::kernel::domain::searchquery
