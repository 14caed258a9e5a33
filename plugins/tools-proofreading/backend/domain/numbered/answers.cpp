/*
 * Turns replies to numbered batches of lines into corrections and applies them to text segments.
 * ReadAnswer parses one reply through GetFixedLines, which splits it into rows and lets a
 * RowChecker judge each against the batch; one refused row makes the whole reply unusable.
 * GatherAnswers then settles overlaps between batches, SortLines puts the survivors in order, and
 * ApplyCorrections rebuilds the segments. Line numbers count from 1 throughout, while segment
 * indexes count from 0.
 */
#include "tools-proofreading/backend/domain/numbered/answers.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "base/unicode.h"
#include "tools-proofreading/backend/domain/numbered/letters.h"

namespace quorl::plugins::tools_proofreading::backend::domain::numbered {

namespace {

// Longer numbers are no line of any batch; refusing them keeps the parse
// free of overflow.
constexpr size_t kMostDigits = 18;

// One parsed row, such as "3-5| text". Digits is the first number as written, leading zeros
// included, and views the reply, which must outlive the row.
struct Row {
  int64_t First = 0;
  int64_t Last = 0;
  std::string_view Digits;
  bool HasBar = false;
  std::string Correction;
};

// kRefused condemns the whole reply. kReaching marks a join that runs past the batch's end,
// kDropped skips just this row, and kKept accepts it.
enum class Outcome { kRefused, kReaching, kDropped, kKept };

// Yields trimmed, non-empty rows. If the reply opens with a code fence, the fence's first line
// goes, language tag included, and so does everything from the last closing fence on. A missing
// closing fence is tolerated.
std::vector<std::string_view> SplitRows(std::string_view reply) {
  std::string_view text = base::TrimSpace(reply);
  if (text.starts_with("```")) {
    const size_t feed = text.find('\n');
    if (feed == std::string_view::npos) return {};
    text = text.substr(feed + 1);
    if (const size_t close = text.rfind("```"); close != std::string_view::npos) text = text.substr(0, close);
  }
  std::vector<std::string_view> rows;
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    std::string_view row = base::TrimSpace(text.substr(0, feed));
    if (!row.empty()) rows.push_back(row);
    if (feed == std::string_view::npos) break;
    text = text.substr(feed + 1);
  }
  return rows;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at the front of s; none, or too many, give no number.
std::optional<int64_t> ReadNumber(std::string_view& s, std::string_view* digits = nullptr) {
  size_t n = 0;
  while (n < s.size() && IsAsciiDigit(s[n])) ++n;
  // On failure s stays unchanged. Eighteen digits always fit into int64_t, whose largest value has
  // nineteen.
  if (n == 0 || n > kMostDigits) return std::nullopt;
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  if (digits) *digits = s.substr(0, n);
  s.remove_prefix(n);
  return v;
}

// Accepts "7| text", "7 | text", "7 text" and "7-9| text". A bare number is refused because a
// separator must follow, yet "7|" passes with an empty correction.
std::optional<Row> ReadRow(std::string_view row) {
  Row out;
  std::string_view rest = row;
  auto first = ReadNumber(rest, &out.Digits);
  if (!first) return std::nullopt;
  out.First = out.Last = *first;
  if (rest.starts_with('-')) {
    std::string_view after = rest.substr(1);
    auto last = ReadNumber(after);
    if (!last) return std::nullopt;
    // A range must rise, so "5-5" and "5-3" are refused, and so is one with nothing after it.
    if (*last <= *first || after.empty()) return std::nullopt;
    out.Last = *last;
    rest = after;
  }
  if (rest.empty() || (rest[0] != '|' && rest[0] != ' ' && rest[0] != '\t')) return std::nullopt;
  out.HasBar = rest[0] == '|';
  rest.remove_prefix(1);
  rest = base::TrimLeft(rest, " \t");
  // Finds the bar in "7 | text", where a blank was taken as the separator first.
  if (!out.HasBar && rest.starts_with('|')) {
    out.HasBar = true;
    rest.remove_prefix(1);
  }
  out.Correction = std::string(base::TrimSpace(rest));
  return out;
}

bool HasLetters(std::string_view text) { return !ExtractLetters(text).empty(); }

// The correction is the text with only non-alphanumeric characters put in
// front: a dash, a bullet, a quotation mark.
bool IsPrefixedBySymbols(std::string_view text, std::string_view correction) {
  if (correction.size() <= text.size() || !correction.ends_with(text)) return false;
  for (char32_t c : Runes(correction.substr(0, correction.size() - text.size()))) {
    if (IsLetter(c) || IsDigit(c)) return false;
  }
  return true;
}

// Judges the rows of one reply. It remembers claimed lines between calls, so each reply needs a
// fresh checker, and it points into the batch, which must outlive it.
class RowChecker {
 public:
  RowChecker(const Batch& batch, double limit) : batch_(batch), limit_(limit) {
    for (const Line& l : batch.Lines) byNumber_.emplace(l.Number, &l);
  }

  // Fills kept only when the outcome is kKept. The order matters: the range is resolved before any
  // line is claimed, and lines are claimed before the correction is weighed, so even a dropped row
  // uses up its line.
  Outcome Process(const Row& row, Line& kept) {
    if (row.Last > row.First && !batch_.IsJoinable) return Outcome::kRefused;
    auto first = byNumber_.find(row.First);
    if (first == byNumber_.end()) return Outcome::kRefused;
    std::string uncorrected = first->second->Text;
    for (int64_t k = row.First + 1; k <= row.Last; ++k) {
      auto line = byNumber_.find(k);
      // A number past the end means the join continues beyond this batch; a gap inside it is an
      // error. The loop stops at the first absent line, so a huge last number costs nothing.
      if (line == byNumber_.end()) return k > batch_.Last() ? Outcome::kReaching : Outcome::kRefused;
      uncorrected += ' ';
      uncorrected += line->second->Text;
    }
    for (int64_t k = row.First; k <= row.Last; ++k) {
      // Two rows over the same line contradict each other, which makes the reply unusable.
      if (!claimed_.insert(k).second) return Outcome::kRefused;
    }
    const std::string_view trimmed = base::TrimSpace(uncorrected);
    if (!row.HasBar && trimmed.starts_with(row.Digits)) return Outcome::kRefused;
    // A correction may not wipe out a line that has letters.
    if (!HasLetters(row.Correction) && HasLetters(uncorrected)) return Outcome::kRefused;
    // Joined rows skip these checks: even with unchanged wording, the join itself is a change
    // worth keeping. A limit of 0 or less turns the distance check off.
    if (row.Last == row.First) {
      if (row.Correction == trimmed || IsPrefixedBySymbols(trimmed, row.Correction)) return Outcome::kDropped;
      if (limit_ > 0 && IsBeyondLimit(uncorrected, row.Correction)) return Outcome::kDropped;
    }
    kept = Line{.Number = row.First, .Last = row.Last, .Text = row.Correction};
    return Outcome::kKept;
  }

 private:
  // The distance is at least the difference of the lengths: a correction
  // that far off is dropped without counting every edit.
  bool IsBeyondLimit(std::string_view text, std::string_view correction) const {
    const size_t a = ExtractLetters(text).size(), b = ExtractLetters(correction).size();
    const size_t longer = std::max(a, b), shorter = std::min(a, b);
    // With 10 and 4 letters the distance is at least 6/10, so a limit of 0.5 is already exceeded.
    if (longer > 0 && static_cast<double>(longer - shorter) / static_cast<double>(longer) > limit_) return true;
    return EditDistance(text, correction) > limit_;
  }

  const Batch& batch_;
  double limit_;
  std::map<int64_t, const Line*> byNumber_;
  std::set<int64_t> claimed_;
};

std::string_view LeadingSpace(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && (s[n] == ' ' || s[n] == '\t' || s[n] == '\r' || s[n] == '\n')) ++n;
  return s.substr(0, n);
}

std::string_view TrailingSpace(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
  return s.substr(n);
}

}  // namespace

// All or nothing: a refused or unreadable row returns a fresh FixedLines, which throws away lines
// collected earlier. Lines that are reaching or dropped leave the reply usable, and so does a
// reply without rows, which simply carries no corrections.
FixedLines GetFixedLines(const Batch& batch, std::string_view reply, double limit) {
  FixedLines out;
  if (reply.size() > kMostReplyBytes) return out;
  if (reply.find("⟦") != std::string_view::npos || reply.find("⟧") != std::string_view::npos) return out;
  const std::vector<std::string_view> rows = SplitRows(reply);
  // A reply with more rows than lines answers something else.
  if (rows.size() > batch.Lines.size()) return out;
  RowChecker checker(batch, limit);
  for (std::string_view text : rows) {
    std::optional<Row> row = ReadRow(text);
    if (!row) return FixedLines{};
    Line kept;
    switch (checker.Process(*row, kept)) {
      case Outcome::kRefused:
        return FixedLines{};
      case Outcome::kReaching:
        out.IsReaching = true;
        break;
      case Outcome::kDropped:
        break;
      case Outcome::kKept:
        out.Lines.push_back(std::move(kept));
        break;
    }
  }
  out.IsUsable = true;
  return out;
}

// An unusable reply comes back with its batch and IsAnswer unset.
Answer ReadAnswer(const Batch& batch, std::string_view reply, double limit) {
  Answer out{.Batch = batch};
  FixedLines fixed = GetFixedLines(batch, reply, limit);
  if (!fixed.IsUsable) return out;
  out.IsAnswer = true;
  out.Lines = std::move(fixed.Lines);
  if (fixed.IsReaching) {
    // The rows are parsed again because GetFixedLines reports only that some row reached past the
    // end, not which. Recorded is the line where each such row starts.
    for (std::string_view text : SplitRows(reply)) {
      std::optional<Row> row = ReadRow(text);
      if (row && row->Last > batch.Last()) out.Reaching.push_back(row->First);
    }
  }
  return out;
}

// Levenshtein distance over the extracted letters, divided by the longer length, so it lies
// between 0 and 1. One insertion turning 3 letters into 4 gives 0.25; two texts without letters
// give 0.
double EditDistance(std::string_view a, std::string_view b) {
  const std::vector<char32_t> x = ExtractLetters(a);
  const std::vector<char32_t> y = ExtractLetters(b);
  const size_t longer = std::max(x.size(), y.size());
  if (longer == 0) return 0;
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      // Saved before being overwritten, because it is the diagonal neighbour of the next column.
      // This lets one row stand in for the full table.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return static_cast<double>(row[y.size()]) / static_cast<double>(longer);
}

// Where batches overlap, the correction whose batch has more lines after the disputed one wins,
// and on a tie the later answer does. Only corrections compete: a line that an answer left alone
// neither defends nor removes anything.
Gathered GatherAnswers(const std::vector<Answer>& answers) {
  struct Cover {
    int64_t first = 0;
    int64_t distance = 0;
  };
  Gathered out;
  std::map<int64_t, Cover> covers;  // line -> the kept correction over it
  for (const Answer& answer : answers) {
    if (!answer.IsAnswer) continue;
    // These are batch numbers, whereas an answer's own Reaching holds line numbers.
    if (!answer.Reaching.empty()) out.Reaching.push_back(answer.Batch.Number);
    std::map<int64_t, int64_t> distance;
    const auto size = static_cast<int64_t>(answer.Batch.Lines.size());
    for (int64_t i = 0; i < size; ++i) distance[answer.Batch.Lines[static_cast<size_t>(i)].Number] = size - 1 - i;
    for (const Line& line : answer.Lines) {
      const int64_t last = line.GetLastNumber();
      bool beaten = false;
      std::set<int64_t> displaced;
      for (int64_t k = line.Number; k <= last; ++k) {
        auto cover = covers.find(k);
        if (cover == covers.end()) continue;
        // Losing on a single line loses the whole correction, since a join can't be kept in part.
        if (cover->second.distance > distance[k]) {
          beaten = true;
          break;
        }
        displaced.insert(cover->second.first);
      }
      if (beaten) continue;
      for (int64_t first : displaced) {
        auto old = out.Lines.find(first);
        if (old == out.Lines.end()) continue;
        for (int64_t k = old->second.Number; k <= old->second.GetLastNumber(); ++k) covers.erase(k);
        out.Lines.erase(old);
      }
      out.Lines[line.Number] = line;
      for (int64_t k = line.Number; k <= last; ++k) covers[k] = Cover{line.Number, distance[k]};
    }
  }
  return out;
}

// The map is ordered by line number, so copying it in turn gives ascending lines.
std::vector<Line> SortLines(const std::map<int64_t, Line>& lines) {
  std::vector<Line> out;
  out.reserve(lines.size());
  for (const auto& [number, line] : lines) out.push_back(line);
  return out;
}

// Merges the places of a run into one selector: times span from the first timed segment's start to
// the last one's end, so [0,1] and [1,2.5] give [0,2.5]. Page and Cfi come from the first segment.
// If that one can't be read, it is returned as it stands; later unreadable ones are skipped.
shared::note::domain::Selector JoinSelectors(const std::vector<TextSegment>& run) {
  using shared::note::domain::Selector;
  if (run.empty()) return Selector();
  const Selector& firstText = run.front().Selector;
  auto first = ReadSelector(firstText.view());
  if (!first) return firstText;
  numbered::Selector joined{.T = {}, .Page = first->Page, .Cfi = first->Cfi, .Boxes = {}};
  for (const TextSegment& segment : run) {
    auto s = ReadSelector(segment.Selector.view());
    if (!s) continue;
    if (s->T.size() == 2) {
      if (joined.T.empty()) {
        joined.T = s->T;
      } else {
        joined.T[1] = s->T[1];
      }
    }
    // The joined selector names a single page, so boxes from other pages would point to the wrong
    // place.
    if (s->Page == first->Page) joined.Boxes.insert(joined.Boxes.end(), s->Boxes.begin(), s->Boxes.end());
  }
  // A run without any place keeps the first segment's selector as it was,
  // rather than gaining an empty object.
  if (joined == numbered::Selector()) return firstText;
  return Selector(WriteSelector(joined));
}

// Segments without a correction are copied unchanged, and a join turns several into one, so the
// result can be shorter and its positions no longer match the old line numbers.
std::vector<TextSegment> ApplyCorrections(const std::vector<TextSegment>& segments,
                                          const std::vector<Line>& corrections) {
  std::map<int64_t, const Line*> byFirst;
  for (const Line& c : corrections) byFirst.emplace(c.Number, &c);
  std::vector<TextSegment> out;
  out.reserve(segments.size());
  const auto count = static_cast<int64_t>(segments.size());
  for (int64_t i = 0; i < count;) {
    auto found = byFirst.find(i + 1);
    if (found == byFirst.end()) {
      out.push_back(segments[static_cast<size_t>(i)]);
      ++i;
      continue;
    }
    const Line& c = *found->second;
    const int64_t end = std::min(c.GetLastNumber(), count);  // one past the run's last index
    const TextSegment& head = segments[static_cast<size_t>(i)];
    const TextSegment& tail = segments[static_cast<size_t>(end - 1)];
    TextSegment joined;
    // The correction arrives trimmed, so the outer white space, such as a closing line end, is
    // taken from the original segments.
    joined.Text = std::string(LeadingSpace(head.Text)) + c.Text + std::string(TrailingSpace(tail.Text));
    joined.Heading = head.Heading;
    // A single segment keeps its selector exactly, without being read and written anew.
    if (end - i == 1) {
      joined.Selector = head.Selector;
    } else {
      joined.Selector = JoinSelectors(std::vector<TextSegment>(segments.begin() + i, segments.begin() + end));
    }
    out.push_back(std::move(joined));
    // Jumps over the whole run, so a correction starting inside it is never looked up.
    i = end;
  }
  return out;
}

}  // namespace quorl::plugins::tools_proofreading::backend::domain::numbered
