/*
 * Turns a note body into a deck in one walk over its headings, and handles the card ids and
 * one-line headings that go with it. Level-1 and level-2 headings drive the walk: the first open a
 * section, the second a card, and the level-3 headings after a card become its values. Text that
 * breaks the format is kept and reported as a Problem, so reading goes on. ReadDeck and
 * ReadDeckSpans share this walk and differ only in whether spans are recorded. Positions are byte
 * offsets into the body passed in, so spans fit only that same text.
 */
#include "views-flashcards-studio/backend/domain/format/deck.h"

#include <unordered_map>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/edit/text.h"
#include "shared/note/markdown/wikilink.h"
#include "views-flashcards-studio/backend/domain/format/scan.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {
namespace {

constexpr size_t kProjectRunes = 120;

// The card model link: the first non-blank line of [from, to) when it is one
// lone wikilink followed by a blank line or by the end of the range.
struct Link {
  std::string inside;
  // Offsets into the whole body. For the line " [[M]] " starting at 10, lineFrom is 10, linkTo is
  // 16, just past the brackets, and lineEnd is 17, where the line feed stands.
  int64_t lineFrom = 0;
  int64_t linkTo = 0;
  int64_t lineEnd = 0;
};

std::optional<Link> FindLink(std::string_view body, int64_t from, int64_t to) {
  auto pos = static_cast<size_t>(from);
  const auto stop = static_cast<size_t>(to);
  while (pos < stop) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos || end > stop) end = stop;
    const std::string_view line = body.substr(pos, end - pos);
    if (IsWhiteLine(line)) {
      pos = end + 1;
      continue;
    }
    const std::string_view trimmed = TrimWhite(line);
    const auto links = shared::note::markdown::WikilinksIn(trimmed);
    // The link must fill the trimmed line from end to end, so text beside it or a second link
    // means the card names no model.
    if (links.size() != 1 || links[0].At != 0 || links[0].To != static_cast<int64_t>(trimmed.size())) {
      return std::nullopt;
    }
    // Text on the very next line would make the link part of a longer paragraph, so that line must
    // be blank. When the link line ends the range there is nothing to look at.
    if (end < stop) {
      size_t next_end = body.find('\n', end + 1);
      if (next_end == std::string_view::npos || next_end > stop) next_end = stop;
      if (!IsWhiteLine(body.substr(end + 1, next_end - end - 1))) return std::nullopt;
    }
    // The link's offsets count from the trimmed line, so the leading white space is added back to
    // get a body offset.
    const auto lead = static_cast<int64_t>(line.find_first_not_of(" \t\r\f\v"));
    return Link{links[0].Inside, static_cast<int64_t>(pos), static_cast<int64_t>(pos) + lead + links[0].To,
                static_cast<int64_t>(end)};
  }
  return std::nullopt;
}

// Spans that a projection must not cut: wikilinks (with an embed's "!") and
// emphasis runs.
struct Range {
  size_t start = 0, end = 0;
};

std::vector<Range> Unsplittable(std::string_view text) {
  std::vector<Range> ranges;
  // A copy of the same length in which links are overwritten with 'x'. A '*' or '_' inside a link
  // then cannot open or close emphasis, and offsets still fit the text.
  std::string masked(text);
  size_t pos = 0;
  while ((pos = text.find("[[", pos)) != std::string_view::npos) {
    const size_t start = pos > 0 && text[pos - 1] == '!' ? pos - 1 : pos;
    // Counts nested openings, so "[[a [[b]] c]]" gives one range that ends at the outer brackets.
    int depth = 1;
    size_t k = pos + 2;
    while (k < text.size() && depth > 0) {
      if (text.compare(k, 2, "[[") == 0) {
        ++depth;
        k += 2;
      } else if (text.compare(k, 2, "]]") == 0) {
        --depth;
        k += 2;
      } else {
        ++k;
      }
    }
    if (depth > 0) break;  // an unclosed link ends the search
    ranges.push_back({start, k});
    for (size_t i = start; i < k; ++i) masked[i] = 'x';
    pos = k;
  }
  // Emphasis: three, two, then one marker around a run free of it.
  auto match = [&](size_t at, char mark, size_t n) -> size_t {
    // Returns the offset just past the closing marks, or 0 for no match, which no real match can
    // give. For "**b** c" at 0 with n = 2, inner is 2, close is 3 and the result is 5.
    if (at + n > masked.size()) return 0;
    for (size_t i = 0; i < n; ++i) {
      if (masked[at + i] != mark) return 0;
    }
    const size_t inner = at + n;
    const size_t close = masked.find(mark, inner);
    if (close == std::string::npos || close == inner) return 0;
    if (close + n > masked.size()) return 0;
    for (size_t i = 0; i < n; ++i) {
      if (masked[close + i] != mark) return 0;
    }
    return close + n;
  };
  for (size_t at = 0; at < masked.size();) {
    size_t end = 0;
    for (char mark : {'*', '_'}) {
      for (size_t n : {3u, 2u, 1u}) {
        if ((end = match(at, mark, n)) != 0) break;
      }
      if (end != 0) break;
    }
    if (end != 0) {
      ranges.push_back({at, end});
      // Going on behind the run keeps emphasis ranges from overlapping each other. One may still
      // enclose a link range found earlier.
      at = end;
    } else {
      ++at;
    }
  }
  return ranges;
}

}  // namespace

base::Error WithDetail(const base::Error& fixed, std::string_view detail) {
  return base::Errorf("%w: %s", fixed, detail);
}

Problem OnFile(std::string_view fault, std::string_view detail) {
  return Problem{std::string(fault), -1, -1, "", std::string(detail)};
}

Problem OnCard(std::string_view fault, int64_t card, std::string_view detail) {
  return Problem{std::string(fault), card, -1, "", std::string(detail)};
}

std::optional<std::string_view> Card::Value(std::string_view field) const {
  // The first match wins when a field is written twice. A heading with no text under it gives an
  // empty view, not nullopt, so callers can tell an empty value from a missing one. The view
  // points into this card and lasts only as long as that value does.
  for (const auto& value : Values) {
    if (value.Field == field) return std::string_view(value.Text);
  }
  return std::nullopt;
}

namespace {

// The deck, and the cards' spans when asked: a reading for the cards alone
// (every listing of review cards) need not copy each heading once more.
ReadResult ReadDeckWith(std::string_view body, const FileStat& ref, bool with_spans) {
  ReadResult out;
  Deck& deck = out.deck;
  deck.Ref = ref;
  const auto length = static_cast<int64_t>(body.size());
  const auto sections = Sections(body, 1, 3);

  std::vector<size_t> tops;  // the level-1 and level-2 sections
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].level <= 2) tops.push_back(i);
  }
  deck.Cards.reserve(tops.size());
  if (with_spans) out.spans.reserve(tops.size());
  // With neither sections nor cards, the whole body is the preamble.
  const int64_t first = tops.empty() ? length : sections[tops.front()].head;
  deck.Preamble = shared::note::edit::Normalize(body.substr(0, static_cast<size_t>(first)));

  // Stays -1 for cards that come before the first level-1 heading.
  int64_t current = -1;
  // The furthest offset that belongs to a heading, link, preamble or value read so far. What lies
  // behind it at the end becomes the tail.
  int64_t content = 0;
  auto reach = [&](int64_t end) { content = std::max(content, end); };
  for (size_t t = 0; t < tops.size(); ++t) {
    const size_t i = tops[t];
    const ScannedSection& s = sections[i];
    const int64_t end = t + 1 < tops.size() ? sections[tops[t + 1]].head : length;
    if (s.level == 1) {
      // Reads up to the next section or card, not to s.to, so level-3 headings directly under a
      // section stay in its preamble as text.
      auto run = ReadTrimmedRun(body, s.from, end);
      deck.Sections.push_back({s.name, run.text});
      current = static_cast<int64_t>(deck.Sections.size()) - 1;
      reach(HeadingContentEnd(body, s));
      if (!run.text.empty()) reach(run.end);
      continue;
    }
    // Taken before the card is pushed, so it is the index the card will get, and the problems
    // below can point at it.
    const auto index = static_cast<int64_t>(deck.Cards.size());
    auto split = ReadHeading(s.name);
    Card card;
    card.Heading = std::move(split.Heading);
    card.CardID = split.CardID;
    card.Section = current;
    CardSpan span;
    if (with_spans) span = CardSpan{s.name, split.CardID, s.head, s.from, end, s.from, s.from, {}};
    reach(HeadingContentEnd(body, s));
    int64_t preamble_from = s.from;
    if (auto link = FindLink(body, s.from, s.to)) {
      card.CardModelLink = link->inside;
      span.linkFrom = link->lineFrom;
      span.linkTo = link->linkTo;
      // Starting behind the link's line keeps the link out of the preamble text.
      preamble_from = link->lineEnd;
      reach(link->linkTo);
    } else {
      deck.Problems.push_back(OnCard(fault::kNoCardModel, index,
                                     "the first paragraph of this card is not a lone wikilink, so it names no card model"));
    }
    auto preamble = ReadTrimmedRun(body, preamble_from, s.to);
    if (!preamble.text.empty()) reach(preamble.end);
    card.Preamble = std::move(preamble.text);
    size_t values = 0;
    while (i + 1 + values < sections.size() && sections[i + 1 + values].level == 3) ++values;
    card.Values.reserve(values);
    for (size_t j = i + 1; j < sections.size() && sections[j].level == 3; ++j) {
      const ScannedSection& v = sections[j];
      auto text = ReadTrimmedRun(body, v.from, v.to);
      // Looked up before the value is added, so the first one is not reported. A repeated value is
      // still stored: three under one name give three values and two problems.
      if (card.Value(v.name)) {
        Problem p = OnCard(fault::kTwoValues, index, "this card writes " + v.name + " twice");
        p.Field = v.name;
        deck.Problems.push_back(std::move(p));
      }
      if (with_spans) span.values.push_back({v.name, v.head, v.from, v.to});
      reach(HeadingContentEnd(body, v));
      if (!text.text.empty()) reach(text.end);
      card.Values.push_back({v.name, std::move(text.text)});
    }
    deck.Cards.push_back(std::move(card));
    if (with_spans) out.spans.push_back(std::move(span));
  }

  // One look-up a card: the first card of each id, and every card whose id
  // another card carries too.
  std::unordered_map<std::string_view, size_t> first_of;
  // The keys are views of the ids inside deck.Cards, so no card may be added, moved or given
  // another id while this map is in use.
  first_of.reserve(deck.Cards.size());
  std::vector<bool> shared_id(deck.Cards.size());
  for (size_t c = 0; c < deck.Cards.size(); ++c) {
    const std::string& id = deck.Cards[c].CardID;
    if (id.empty()) continue;
    const auto [first, fresh] = first_of.try_emplace(id, c);
    // A repeat marks itself and the first carrier. With ids x, x, y, x, card 1 marks 0 and 1, card
    // 3 marks 0 and 3, and card 2 stays unmarked.
    if (!fresh) shared_id[c] = shared_id[first->second] = true;
  }
  // A separate pass reports the marked cards in card order, the first carrier included, which is
  // known to be shared only once a later card repeats its id.
  for (size_t c = 0; c < deck.Cards.size(); ++c) {
    const auto& id = deck.Cards[c].CardID;
    if (shared_id[c]) {
      deck.Problems.push_back(OnCard(fault::kDuplicateCardID, static_cast<int64_t>(c),
                                     "another card in this deck has the card id " + id));
    }
  }
  // Without a section or card, content is still 0 and the preamble already holds the whole body,
  // so a tail would repeat it.
  if (!deck.Cards.empty() || !deck.Sections.empty()) {
    deck.Tail = shared::note::edit::Normalize(body.substr(static_cast<size_t>(content)));
  }
  return out;
}

}  // namespace

ReadResult ReadDeckSpans(std::string_view body, const FileStat& ref) { return ReadDeckWith(body, ref, true); }

Deck ReadDeck(std::string_view body, const FileStat& ref) { return ReadDeckWith(body, ref, false).deck; }

std::string CreateID(const Fill& fill) {
  uint8_t bytes[kIDLength] = {};
  fill(std::span<uint8_t>(bytes, kIDLength));
  std::string id(kIDLength, '0');
  // The mask gives 0 to 31, matching the 32 characters of the alphabet, so the index stays in
  // range. Each character stands for 8 of the 256 byte values, so evenly spread bytes give evenly
  // spread characters.
  for (size_t i = 0; i < kIDLength; ++i) id[i] = kIDAlphabet[bytes[i] & 31];
  return id;
}

bool IsValidID(std::string_view text) {
  if (text.size() != kIDLength) return false;
  for (char c : text) {
    if (kIDAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

SplitHeading ReadHeading(std::string_view text) {
  // Only a space separates the id, and just one is removed: "Foo  ^abcdefghjk" gives "Foo " with
  // its remaining blank, so WriteHeading restores the same text. A last word that is not a valid
  // id stays in the heading.
  const size_t blank = text.rfind(' ');
  const std::string_view word = blank == std::string_view::npos ? text : text.substr(blank + 1);
  if (word.size() == kIDLength + 1 && word.front() == '^' && IsValidID(word.substr(1))) {
    return {blank == std::string_view::npos ? std::string() : std::string(text.substr(0, blank)),
            std::string(word.substr(1))};
  }
  return {std::string(text), std::string()};
}

std::string WriteHeading(std::string_view heading, std::string_view id) {
  // The id is written as given, without a check. An invalid one would be read back as part of the
  // heading.
  if (id.empty()) return std::string(heading);
  std::string out;
  if (!heading.empty()) {
    out = heading;
    out += ' ';
  }
  out += '^';
  out += id;
  return out;
}

std::string Project(std::string_view text) {
  const std::string line = OneLine(text);
  if (base::RuneCount(line) <= kProjectRunes) return line;
  // The limit counts characters, but cut is a byte offset, as the ranges are.
  size_t cut = base::PrefixRunes(line, kProjectRunes).size();
  const auto ranges = Unsplittable(line);
  // Moving back to a range's start can land inside a range around it, so the check repeats until
  // nothing moves. With {115, 125} inside {100, 130}, a cut at 120 goes to 115 and then 100. The
  // cut only shrinks, so the loop ends; a range starting at 0 leaves an empty heading.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& r : ranges) {
      if (r.start < cut && r.end > cut) {
        cut = r.start;
        moved = true;
      }
    }
  }
  return std::string(base::TrimRight(std::string_view(line).substr(0, cut), " \t"));
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::format
