/*
 * Edits a flashcard deck, kept as a Markdown note, by splicing text at byte offsets. An edit
 * parses the current body again, mostly through FindCard or FindSection, builds its new text with
 * LF breaks and hands it to Splice, directly or by way of InsertBlock or Cut. Offsets hold only
 * until the next splice, so no position is kept between calls. Whole differs: it computes a
 * complete new body and sets it. DeckBody writes a deck from a record by appending through the
 * same DeckFile methods.
 */
#include "views-flashcards-studio/backend/domain/format/deckfile.h"

#include "base/format.h"
#include "shared/note/edit/text.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {

QUORL_DEFINE_ERROR(ErrCardNotFound, kNotFound, "card not found in deck")
QUORL_DEFINE_ERROR(ErrTwoCards, kFailedPrecondition, "two cards of this deck have that card id")
QUORL_DEFINE_ERROR(ErrSectionNotFound, kNotFound, "section not found in deck")
QUORL_DEFINE_ERROR(ErrNoValue, kNotFound, "this card writes no value under that field")

namespace {

int64_t Length(std::string_view s) { return static_cast<int64_t>(s.size()); }

// False at offset 0, where there is no byte before, and false after a heading that is the body's
// last line without a feed. A CRLF break counts, since it ends in the same byte.
bool EndsLine(std::string_view body, int64_t from) { return from > 0 && body[static_cast<size_t>(from - 1)] == '\n'; }

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  return out;
}

std::string Trimmed(std::string_view text) { return TrimBlankLines(shared::note::edit::Normalize(text)); }

// A card's heading as its line writes it: the first line, and trimmed at
// its end only without an id; before the id, the blanks a heading read with
// one keeps (two blanks before the caret) stay.
std::string CardHeading(const Card& card) {
  if (card.CardID.empty()) return OneLine(card.Heading);
  std::string line = shared::note::edit::Normalize(card.Heading);
  if (const size_t feed = line.find('\n'); feed != std::string::npos) line.resize(feed);
  size_t lead = 0;
  while (lead < line.size() && IsWhite(line[lead])) ++lead;
  return WriteHeading(std::string_view(line).substr(lead), card.CardID);
}

// The block has no line feed at its end; InsertBlock fits it into the body. A value without text
// still gets its heading: "Front" holding "hablar" gives "### Front\n\nhablar", an empty one "###
// Front" alone.
std::string CardBlock(const Card& card) {
  std::vector<std::string> parts{HeadingLineOf(2, CardHeading(card))};
  if (!card.CardModelLink.empty()) parts.push_back("[[" + card.CardModelLink + "]]");
  if (auto pre = Trimmed(card.Preamble); !pre.empty()) parts.push_back(std::move(pre));
  for (const auto& v : card.Values) {
    parts.push_back(HeadingLineOf(3, OneLine(v.Field)));
    if (auto text = Trimmed(v.Text); !text.empty()) parts.push_back(std::move(text));
  }
  return Join(parts);
}

std::string SectionBlock(const Section& section) {
  std::vector<std::string> parts{HeadingLineOf(1, OneLine(section.Name))};
  if (auto pre = Trimmed(section.Preamble); !pre.empty()) parts.push_back(std::move(pre));
  return Join(parts);
}

// The heading line that replaces [head, from), its line feed kept.
std::string Relined(std::string_view body, int64_t from, int level, std::string_view text) {
  std::string line = HeadingLineOf(level, text);
  if (EndsLine(body, from)) line += '\n';
  return line;
}

// Every line feed of text written as eol, as a splice writes it.
std::string InLineEnding(std::string_view text, std::string_view eol) {
  // Expects LF breaks only: with a CRLF eol, a "\r\n" in text would come out as "\r\r\n".
  // RenameField normalizes before its check for that reason.
  if (eol == "\n") return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

struct Replacement {
  int64_t start = 0, end = 0;
  std::string text;
};

// [from, to) of body with the replacements (ascending, inside it) made.
std::string Replaced(std::string_view body, int64_t from, int64_t to, const std::vector<Replacement>& edits) {
  std::string out;
  out.reserve(static_cast<size_t>(to - from));
  int64_t at = from;
  for (const auto& e : edits) {
    // The gap since the last replacement is copied unchanged. Replacing [2, 4) of "abcdef" with
    // "X" copies "ab", adds "X" and leaves "ef" to the final append. Ranges must not overlap, or
    // this length turns negative.
    out.append(body.substr(static_cast<size_t>(at), static_cast<size_t>(e.start - at)));
    out += e.text;
    at = e.end;
  }
  out.append(body.substr(static_cast<size_t>(at), static_cast<size_t>(to - at)));
  return out;
}

}  // namespace

WholeResult Whole(std::string_view raw, const CardModels& models, const NewID& new_id) {
  WholeResult out;
  // Spans are offsets into this normalized copy, not into raw, so replacements are built and
  // applied against body alone.
  const std::string body = shared::note::edit::Normalize(raw);
  const ReadResult read = ReadDeckSpans(body, {});
  // Cards are visited last to first, as ids are given in that order; the
  // new body is then built in one forward pass.
  std::vector<Replacement> lines;
  for (size_t i = read.spans.size(); i-- > 0;) {
    const Card& card = read.deck.Cards[i];
    const CardSpan& span = read.spans[i];
    std::string id = card.CardID;
    if (id.empty()) {
      id = new_id();
      out.given.push_back({static_cast<int64_t>(i), id});
    }
    std::string heading = card.Heading;
    // A card keeps its heading when its link matches no model, the model names no first field, or
    // the card writes no such value. A value that is present but empty does replace it, leaving
    // the id alone: "## ^n000000001".
    if (auto model = models.find(card.CardModelLink); model != models.end() && !model->second.First().empty()) {
      if (auto value = card.Value(model->second.First())) heading = Project(*value);
    }
    const std::string text = WriteHeading(heading, id);
    // A line that already reads so needs no replacement, which lets a second run leave the body as
    // it is.
    if (text == span.name) continue;
    lines.push_back({span.head, span.from, Relined(body, span.from, 2, text)});
  }
  // Both lists were filled from the last card up; Replaced needs ascending offsets, and given is
  // promised in card order.
  std::reverse(lines.begin(), lines.end());
  std::reverse(out.given.begin(), out.given.end());
  out.body = Replaced(body, 0, static_cast<int64_t>(body.size()), lines);
  return out;
}

base::Result<DeckFile> DeckFile::Open(std::string_view bytes) {
  auto doc = shared::note::edit::Document::Open(bytes);
  if (!doc) return base::Fail(doc.error());
  return DeckFile(std::move(*doc));
}

DeckFile DeckFile::OpenBody(std::string_view body) { return DeckFile(shared::note::edit::Document::OpenBody(body)); }

base::Result<void> DeckFile::Splice(int64_t start, int64_t end, std::string_view text) {
  return doc_.SpliceBody(start, end, text);
}

base::Result<void> DeckFile::InsertBlock(int64_t offset, std::string_view block) {
  return Splice(offset, offset, InsertText(doc_.Body(), offset, block));
}

base::Result<void> DeckFile::Cut(int64_t start, int64_t end) {
  const std::string& body = doc_.Body();
  // Text after the cut brings its own spacing. At the body's end, the blank lines before the cut
  // would be left over: for "Intro.\n\n## a\n" start is 8 and content 6, so [6, end) becomes one
  // feed and the body reads "Intro.\n". With no content before the cut, the body becomes empty.
  if (end < Length(body)) return Splice(start, end, "");
  const int64_t content = ContentEndBefore(body, start);
  return Splice(content, Length(body), content == 0 ? "" : "\n");
}

base::Result<CardSpan> DeckFile::FindCard(std::string_view card_id) const {
  const ReadResult read = ReadDeckSpans(doc_.Body(), {});
  const CardSpan* found = nullptr;
  for (const auto& span : read.spans) {
    // An empty id never matches, or asking for "" would find a card that has none. The search goes
    // on after a match, so that a second card with the id is reported instead of one of them being
    // edited.
    if (span.cardID.empty() || span.cardID != card_id) continue;
    if (found != nullptr) return base::Fail(WithDetail(ErrTwoCards(), card_id));
    found = &span;
  }
  if (found == nullptr) return base::Fail(WithDetail(ErrCardNotFound(), card_id));
  return *found;
}

base::Result<ScannedSection> DeckFile::FindSection(int64_t index, std::vector<ScannedSection>* heads) const {
  std::vector<ScannedSection> ones;
  for (auto& s : Sections(doc_.Body(), 1, 3)) {
    if (s.level == 1) ones.push_back(std::move(s));
  }
  if (index < 0 || index >= static_cast<int64_t>(ones.size())) {
    return base::Fail(WithDetail(ErrSectionNotFound(), std::to_string(index)));
  }
  ScannedSection found = ones[static_cast<size_t>(index)];
  if (heads != nullptr) *heads = std::move(ones);
  return found;
}

base::Result<std::vector<GivenID>> DeckFile::Whole(const CardModels& models, const NewID& new_id) {
  auto result = format::Whole(doc_.Body(), models, new_id);
  QUORL_RETURN_IF_ERROR(doc_.SetBody(result.body));
  return std::move(result.given);
}

base::Result<void> DeckFile::SetValue(std::string_view card_id, std::string_view field, std::string_view text) {
  QUORL_ASSIGN_OR_RETURN(const CardSpan card, FindCard(card_id));
  const std::string& body = doc_.Body();
  const std::string trimmed = Trimmed(text);
  for (const auto& v : card.values) {
    if (v.field != field) continue;
    const bool at_end = v.to >= Length(body);
    std::string formatted;
    if (!EndsLine(body, v.from)) formatted = "\n";  // a heading on the last line without its line feed
    // In mid-body "x" is written as "\nx\n\n", a blank line on each side, and an empty text leaves
    // just one blank line before the next heading. At the body's end "x" is written as "\nx\n" and
    // an empty text as nothing, so no blank lines trail.
    if (trimmed.empty()) {
      if (!at_end) formatted += "\n";
    } else {
      formatted += "\n" + trimmed + "\n";
      if (!at_end) formatted += "\n";
    }
    return Splice(v.from, v.to, formatted);
  }
  std::string block = HeadingLineOf(3, OneLine(field));
  if (!trimmed.empty()) block += "\n\n" + trimmed;
  return InsertBlock(card.end, block);
}

base::Result<void> DeckFile::RemoveValue(std::string_view card_id, std::string_view field) {
  QUORL_ASSIGN_OR_RETURN(const CardSpan card, FindCard(card_id));
  for (const auto& v : card.values) {
    if (v.field == field) return Cut(v.head, v.to);
  }
  return base::Fail(WithDetail(ErrNoValue(), field));
}

base::Result<void> DeckFile::SetCardModel(std::string_view card_id, std::string_view link) {
  QUORL_ASSIGN_OR_RETURN(const CardSpan card, FindCard(card_id));
  const std::string text = "[[" + OneLine(link) + "]]";
  // An empty range means the card has no link. The new one then follows the heading after a blank
  // line: "## c\n" is continued with "\n[[M]]\n".
  if (card.linkTo > card.linkFrom) return Splice(card.linkFrom, card.linkTo, text);
  const std::string lead = EndsLine(doc_.Body(), card.from) ? "" : "\n";
  return Splice(card.from, card.from, lead + "\n" + text + "\n");
}

base::Result<void> DeckFile::RemoveCard(std::string_view card_id) {
  QUORL_ASSIGN_OR_RETURN(const CardSpan card, FindCard(card_id));
  return Cut(card.head, card.end);
}

base::Result<void> DeckFile::RenameSection(int64_t index, std::string_view name) {
  QUORL_ASSIGN_OR_RETURN(const ScannedSection s, FindSection(index));
  return Splice(s.head, s.from, Relined(doc_.Body(), s.from, 1, name));
}

base::Result<void> DeckFile::RemoveSection(int64_t index) {
  QUORL_ASSIGN_OR_RETURN(const ScannedSection s, FindSection(index));
  const std::string& body = doc_.Body();
  // Only the heading and the breaks after it go; the section's text and cards stay and fall to
  // whatever precedes them. Blanks are not skipped, so an indent on the next line survives.
  auto end = static_cast<size_t>(s.from);
  while (end < body.size() && (body[end] == '\n' || body[end] == '\r')) ++end;
  if (end < body.size()) return Splice(s.head, static_cast<int64_t>(end), "");
  return Cut(s.head, Length(body));
}

base::Result<void> DeckFile::AddCardUnder(int64_t index, const Card& card) {
  std::vector<ScannedSection> heads;
  QUORL_ASSIGN_OR_RETURN(const ScannedSection s, FindSection(index, &heads));
  (void)s;
  // The card goes before the next level-1 heading, or at the body's end for the last section, and
  // so after the cards already there. FindSection has checked index by now.
  const auto next = static_cast<size_t>(index) + 1;
  const int64_t at = next < heads.size() ? heads[next].head : Length(doc_.Body());
  return InsertBlock(at, CardBlock(card));
}

base::Result<void> DeckFile::AddSection(const Section& section) {
  return InsertBlock(Length(doc_.Body()), SectionBlock(section));
}

base::Result<void> DeckFile::AddCard(const Card& card) { return InsertBlock(Length(doc_.Body()), CardBlock(card)); }

base::Result<int> DeckFile::RenameField(const CardModelPaths& links, std::string_view model_path,
                                        std::string_view old_name, std::string_view new_name) {
  // A copy, because the spans in read and the loop of single splices below need the body as it was
  // before the first splice.
  const std::string body = doc_.Body();
  const ReadResult read = ReadDeckSpans(body, {});
  std::vector<const ValueSpan*> found;
  for (size_t i = 0; i < read.spans.size(); ++i) {
    // Matching is by path, so two link texts that resolve to model_path both count, and a link
    // missing from links is passed over.
    auto link = links.find(read.deck.Cards[i].CardModelLink);
    if (link == links.end() || link->second != model_path) continue;
    for (const auto& v : read.spans[i].values) {
      if (v.field == old_name) found.push_back(&v);
    }
  }
  if (found.empty()) return 0;
  const std::string heading = OneLine(new_name);
  // One splice over the span from the first heading to the last serves all
  // of them when that span's line breaks are all the note's own (splices
  // write the note's line ending); otherwise each heading line is spliced
  // alone, last to first, so that no other byte changes.
  const std::string_view eol = doc_.LineEnd();
  std::vector<Replacement> edits;
  for (const ValueSpan* v : found) {
    edits.push_back({v->head, v->from,
                     InLineEnding(Relined(body, v->from, 3, heading), eol)});
  }
  const int64_t start = edits.front().start;
  const int64_t end = edits.back().end;
  const std::string whole = Replaced(body, start, end, edits);
  if (InLineEnding(shared::note::edit::Normalize(whole), eol) == whole) {
    QUORL_RETURN_IF_ERROR(Splice(start, end, whole));
    return static_cast<int>(found.size());
  }
  // Going backwards, each splice moves only bytes after the headings still to be done, so their
  // offsets stay valid.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    QUORL_RETURN_IF_ERROR(Splice((*it)->head, (*it)->from, Relined(body, (*it)->from, 3, heading)));
  }
  return static_cast<int>(found.size());
}

// The first member tells whether a write was tried, not whether it worked. An identifier already
// there is never overwritten.
std::pair<bool, base::Result<void>> DeckFile::WriteIdentifier(std::string_view id) {
  if (doc_.Identifier()) return {false, base::Ok()};
  return {true, doc_.SetIdentifier(id)};
}

base::Result<std::string> DeckBody(const format::Deck& deck) {
  std::string start = deck.Preamble;
  if (!start.empty() && !start.ends_with('\n')) start += '\n';
  auto file = DeckFile::Open(shared::note::edit::Create("", start));
  if (!file) return base::Fail(file.error());
  const auto sections = static_cast<int64_t>(deck.Sections.size());
  int64_t written = 0;
  for (const auto& card : deck.Cards) {
    if (card.Section < -1 || card.Section >= sections) {
      return base::Fail(WithDetail(ErrSectionNotFound(), std::to_string(card.Section)));
    }
    // An appended card falls under the latest section written, so the sections up to its own come
    // first: a first card with Section 1 writes sections 0 and 1, one with -1 writes none. Cards
    // are expected in section order, as an append cannot go back.
    for (; written <= card.Section; ++written) {
      QUORL_RETURN_IF_ERROR(file->AddSection(deck.Sections[static_cast<size_t>(written)]));
    }
    QUORL_RETURN_IF_ERROR(file->AddCard(card));
  }
  for (; written < sections; ++written) {
    QUORL_RETURN_IF_ERROR(file->AddSection(deck.Sections[static_cast<size_t>(written)]));
  }
  std::string body = file->Body();
  // The line feeds after the last appended block give way to deck.Tail. A deck of preamble alone
  // has no such block, and its body is left as it is.
  if (!deck.Cards.empty() || !deck.Sections.empty()) {
    while (body.ends_with('\n')) body.pop_back();
    body += deck.Tail;
  }
  return body;
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::format
