/*
 * Turns text segments into numbered lines, groups the lines into batches and writes each batch as
 * a prompt. Lines are numbered before empty ones are dropped, so a Number still leads back to its
 * segment after filtering, while the window arithmetic works on positions among the non-empty
 * lines. CutBatches repeats the windowing of SpeechBatches and must get the same lines, size and
 * overlap for its batch indexes to match. The word helpers feed DescribeSpeech, which sums up a
 * speech by its opening and its recurring names.
 */
#include "tools-proofreading/backend/domain/numbered/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "base/error.h"
#include "base/json.h"
#include "base/unicode.h"
#include "tools-proofreading/backend/domain/numbered/letters.h"

namespace quorl::plugins::tools_proofreading::backend::domain::numbered {

namespace {

using nlohmann::json;

constexpr size_t kOpeningWords = 60;
constexpr size_t kMostNames = 24;

QUORL_DEFINE_ERROR(ErrSelectorShape, kInvalidArgument, "the selector is not of the expected shape")

bool IsClosing(char32_t c) {
  if (c == U'"' || c == U'\'') return true;
  const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_PE_MASK | U_GC_PF_MASK)) != 0;
}

bool IsApostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

std::vector<Line> NonEmpty(const std::vector<Line>& lines) {
  std::vector<Line> out;
  for (const Line& l : lines) {
    if (!l.Text.empty()) out.push_back(l);
  }
  return out;
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::max(lo, std::min(v, hi)); }

// A selector that fails to decode counts as page 0, so one bad segment does not stop the paging.
int64_t PageOf(const TextSegment& segment) {
  auto selector = ReadSelector(segment.Selector.view());
  return selector ? selector->Page : 0;
}

}  // namespace

std::vector<Line> ReadLines(const std::vector<TextSegment>& segments) {
  std::vector<Line> out;
  out.reserve(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    out.push_back(Line{.Number = static_cast<int64_t>(i) + 1, .Last = 0,
                       .Text = std::string(base::TrimSpace(segments[i].Text))});
  }
  return out;
}

// A key that is null counts as absent and unknown keys are ignored, but one bad value in a known
// key fails the whole selector; no partial result is returned.
base::Result<Selector> ReadSelector(std::string_view text) {
  Selector out;
  if (text.empty()) return out;
  auto parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(base::Errorf("%w: not JSON: %w", ErrSelectorShape(), parsed.error()));
  const json& j = *parsed;
  if (!j.is_object()) return base::Fail(base::Errorf("%w: not an object", ErrSelectorShape()));
  if (auto t = j.find("t"); t != j.end() && !t->is_null()) {
    if (!t->is_array()) return base::Fail(base::Errorf("%w: t", ErrSelectorShape()));
    for (const json& v : *t) {
      if (!v.is_number()) return base::Fail(base::Errorf("%w: t", ErrSelectorShape()));
      out.T.push_back(v.get<double>());
    }
  }
  if (auto page = j.find("page"); page != j.end() && !page->is_null()) {
    // Whole numbers within 64 bits only: a cast of anything else is undefined.
    constexpr double kLimit = 9.2e18;
    // This test comes first because is_number_integer also holds for unsigned values, and reading
    // one above INT64_MAX as int64_t would turn it negative.
    if (page->is_number_unsigned() && page->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return base::Fail(base::Errorf("%w: page", ErrSelectorShape()));
    }
    if (page->is_number_integer()) {
      out.Page = page->get<int64_t>();
    } else if (!page->is_number_float()) {
      return base::Fail(base::Errorf("%w: page", ErrSelectorShape()));
    } else if (const double v = page->get<double>(); std::isfinite(v) && std::abs(v) < kLimit && v == std::trunc(v)) {
      out.Page = static_cast<int64_t>(v);
    } else {
      return base::Fail(base::Errorf("%w: page", ErrSelectorShape()));
    }
  }
  if (auto cfi = j.find("cfi"); cfi != j.end() && !cfi->is_null()) {
    if (!cfi->is_string()) return base::Fail(base::Errorf("%w: cfi", ErrSelectorShape()));
    out.Cfi = cfi->get<std::string>();
  }
  if (auto boxes = j.find("boxes"); boxes != j.end() && !boxes->is_null()) {
    if (!boxes->is_array()) return base::Fail(base::Errorf("%w: boxes", ErrSelectorShape()));
    for (const json& box : *boxes) {
      if (!box.is_array() || box.size() != 4) return base::Fail(base::Errorf("%w: boxes", ErrSelectorShape()));
      std::array<double, 4> b{};
      for (size_t k = 0; k < 4; ++k) {
        if (!box[k].is_number()) return base::Fail(base::Errorf("%w: boxes", ErrSelectorShape()));
        b[k] = box[k].get<double>();
      }
      out.Boxes.push_back(b);
    }
  }
  return out;
}

std::string WriteSelector(const Selector& s) {
  std::string out = "{";
  auto key = [&](std::string_view name) {
    // A size above 1 means something already follows the opening brace, so a comma is due.
    if (out.size() > 1) out += ',';
    base::AppendJsonString(out, name);
    out += ':';
  };
  if (!s.T.empty()) {
    key("t");
    out += '[';
    for (size_t i = 0; i < s.T.size(); ++i) out += (i ? "," : "") + base::FormatJsonNumber(s.T[i]);
    out += ']';
  }
  if (s.Page != 0) {
    key("page");
    out += std::to_string(s.Page);
  }
  if (!s.Cfi.empty()) {
    key("cfi");
    base::AppendJsonString(out, s.Cfi);
  }
  if (!s.Boxes.empty()) {
    key("boxes");
    out += '[';
    for (size_t i = 0; i < s.Boxes.size(); ++i) {
      out += i ? ",[" : "[";
      for (size_t k = 0; k < 4; ++k) out += (k ? "," : "") + base::FormatJsonNumber(s.Boxes[i][k]);
      out += ']';
    }
    out += ']';
  }
  out += '}';
  return out;
}

bool IsTimed(const std::vector<TextSegment>& segments) {
  if (segments.empty()) return false;
  auto selector = ReadSelector(segments.front().Selector.view());
  return selector && selector->T.size() == 2;
}

std::vector<Batch> ReadPages(const std::vector<TextSegment>& segments, const std::vector<Line>& lines) {
  std::vector<Batch> out;
  for (const Line& line : lines) {
    const size_t index = static_cast<size_t>(line.Number - 1);
    const int64_t page = line.Number >= 1 && index < segments.size() ? PageOf(segments[index]) : 0;
    // Only the batch just before is compared, so pages 3, 3, 4, 3 give three batches and two of
    // them carry Number 3.
    if (out.empty() || out.back().Number != page) out.push_back(Batch{.Number = page});
    out.back().Lines.push_back(line);
  }
  return out;
}

std::vector<Batch> SpeechBatches(const std::vector<Line>& lines, int64_t size, int64_t overlap) {
  std::vector<Batch> out;
  if (size < 1) return out;
  const std::vector<Line> kept = NonEmpty(lines);
  // Capping the overlap at size - 1 keeps the step at 1 or more; otherwise the loop would never
  // advance. Size 40 with overlap 4 steps by 36, so windows start at positions 0, 36 and 72.
  const int64_t step = size - Clamp(overlap, 0, size - 1);
  const auto count = static_cast<int64_t>(kept.size());
  for (int64_t from = 0; from < count; from += step) {
    // size may be any positive setting: compare before adding.
    const int64_t to = size >= count - from ? count : from + size;
    Batch b{.Number = static_cast<int64_t>(out.size()), .IsJoinable = true};
    b.Lines.assign(kept.begin() + from, kept.begin() + to);
    out.push_back(std::move(b));
    // Once a window reaches the end, further ones would only repeat its tail: 100 lines with size
    // 40 and step 1 stop after 61 windows instead of 100.
    if (to == count) break;
  }
  return out;
}

std::vector<Batch> CutBatches(const std::vector<Line>& lines, int64_t size, int64_t overlap,
                              const std::vector<int64_t>& batches) {
  std::vector<Batch> out;
  const auto speech = static_cast<int64_t>(SpeechBatches(lines, size, overlap).size());
  if (size < 2 || speech < 2) return out;
  const std::vector<Line> kept = NonEmpty(lines);
  const auto count = static_cast<int64_t>(kept.size());
  const int64_t o = Clamp(overlap, 0, size - 1);
  int64_t previousEnd = -1;
  for (int64_t h : batches) {
    // The last speech batch has no boundary after it, and indexes outside the range are passed
    // over.
    if (h < 0 || h >= speech - 1) continue;
    const int64_t boundary = (size - o) * (h + 1);
    const int64_t end = std::min(size + std::max<int64_t>(0, boundary - size / 2), count);
    const int64_t start = std::max<int64_t>(0, end - size);
    // Ends must rise, so a repeated index, or one listed after a later one, adds no batch.
    if (end <= previousEnd) continue;
    previousEnd = end;
    // Numbering goes on after the speech batches, so the two kinds never share a Number.
    Batch b{.Number = speech + static_cast<int64_t>(out.size()), .IsJoinable = true};
    b.Lines.assign(kept.begin() + start, kept.begin() + end);
    out.push_back(std::move(b));
  }
  return out;
}

std::string BuildPrompt(const Batch& batch) {
  std::string out;
  if (!batch.Context.empty()) out += batch.Context + "\n\n";
  for (size_t i = 0; i < batch.Lines.size(); ++i) {
    if (i) out += ' ';
    // The mark shows the line's own Number, not its place in the batch, so numbers may skip where
    // empty lines were left out.
    out += "⟦" + std::to_string(batch.Lines[i].Number) + "⟧" + batch.Lines[i].Text;
  }
  return out;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text, i);
    if (r.valid && base::IsSpace(r.rune)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      // The raw bytes are copied, so an invalid byte stays in its word unchanged and never splits
      // it.
      word.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Without its trailing full stops, a word is a shortening if a stop remains inside, as in e.g., or
// if it is one or two characters starting with a capital, as in Mr. Three letters are too many, so
// Mrs. is not one, and stops alone are not either.
bool IsShortening(std::string_view word) {
  std::string_view w = base::TrimRight(word, ".");
  if (w.empty()) return false;
  if (w.find('.') != std::string_view::npos) return true;
  const std::vector<char32_t> runes = Runes(w);
  return IsUpper(runes.front()) && runes.size() < 3;
}

bool IsSentenceEnd(std::string_view word) {
  std::vector<char32_t> runes = Runes(word);
  while (!runes.empty() && IsClosing(runes.back())) runes.pop_back();
  if (runes.empty()) return false;
  const char32_t last = runes.back();
  if (last != U'.' && last != U'!' && last != U'?' && last != U'\u2026') return false;
  // The closing marks are already gone here, so Mr.) is judged as Mr. and ends no sentence.
  return !IsShortening(FromRunes(runes, 0, runes.size()));
}

bool IsName(std::string_view word) {
  const std::vector<char32_t> runes = Runes(word);
  if (runes.empty() || !IsUpper(runes.front())) return false;
  size_t apostrophe = runes.size();
  for (size_t i = 0; i < runes.size(); ++i) {
    if (IsApostrophe(runes[i])) {
      apostrophe = i;
      break;
    }
  }
  const size_t before = apostrophe;
  const size_t after = apostrophe < runes.size() ? runes.size() - apostrophe - 1 : 0;
  return before > 1 || after > 2;
}

std::vector<std::string> GetRecurringNames(const std::vector<std::string>& words) {
  struct Tally {
    std::string shown;
    int count = 0;
    size_t first = 0;
  };
  std::map<std::string, Tally> tallies;
  bool afterEnd = true;  // the first word starts a sentence
  for (const std::string& word : words) {
    // The flag is saved and then renewed from the untrimmed word, before any continue, because the
    // trimming below removes the punctuation that marks a sentence end.
    const bool followsEnd = afterEnd;
    afterEnd = IsSentenceEnd(word);
    std::vector<char32_t> runes = Runes(word);
    size_t from = 0, to = runes.size();
    while (from < to && !IsLetter(runes[from]) && !IsMark(runes[from])) ++from;
    while (to > from && !IsLetter(runes[to - 1]) && !IsMark(runes[to - 1])) --to;
    // A capital at a sentence start does not show a name, so such a word is not counted.
    if (from == to || followsEnd) continue;
    std::string stripped = FromRunes(runes, from, to);
    if (!IsName(stripped)) continue;
    std::string lower = base::ToLower(stripped);
    // The map's size before insertion serves as the order of first sight. For a known key the new
    // Tally is discarded, so the first spelling is the one shown.
    auto [it, inserted] = tallies.try_emplace(lower, Tally{stripped, 0, tallies.size()});
    ++it->second.count;
  }
  std::vector<const Tally*> recurring;
  for (const auto& [lower, tally] : tallies) {
    if (tally.count > 1) recurring.push_back(&tally);
  }
  // The map iterates by lower-cased key; sorting restores the order in which the names appeared,
  // and the cap then keeps the earliest.
  std::sort(recurring.begin(), recurring.end(), [](const Tally* a, const Tally* b) { return a->first < b->first; });
  std::vector<std::string> out;
  for (const Tally* t : recurring) {
    if (out.size() == kMostNames) break;
    out.push_back(t->shown);
  }
  return out;
}

std::string DescribeSpeech(const std::vector<Line>& lines) {
  std::vector<std::string> words;
  for (const Line& l : lines) {
    for (std::string& w : SplitWords(l.Text)) words.push_back(std::move(w));
  }
  if (words.empty()) return "";
  std::string out = "The speech opens: ";
  for (size_t i = 0; i < words.size() && i < kOpeningWords; ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  if (words.size() > kOpeningWords) out += " …";
  out += '\n';
  // Names are drawn from the whole speech, not just from the opening words printed above.
  const std::vector<std::string> names = GetRecurringNames(words);
  if (!names.empty()) {
    out += "\nWords recurring through it, as the machine transcribed them: ";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    out += '\n';
  }
  return out;
}

}  // namespace quorl::plugins::tools_proofreading::backend::domain::numbered
