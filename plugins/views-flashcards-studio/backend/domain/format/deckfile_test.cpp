/*
 * Checks deck edits from several sides: golden files for a fixed list of edits in LF and CRLF, a
 * byte comparison of what lies outside the span an edit concerns, error messages, and decks
 * written by DeckBody and read back. Counter and Models supply fixed ids and card models, so
 * results can be compared exactly. Generator makes decks from awkward heading text for the round
 * trip. Two tests walk the whole fixture directory, so a deck added there is covered by them.
 */
#include "views-flashcards-studio/backend/domain/format/deckfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "views-flashcards-studio/backend/domain/format/testing/dump.h"
#include "views-flashcards-studio/backend/domain/format/testing/fixtures.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {
namespace {

namespace fs = std::filesystem;
using testing::CheckGolden;
using testing::Fixtures;
using testing::ReadFile;

// Ids from a counter, so that golden files stay put.
NewID Counter() {
  // The count is shared, because copies of a std::function must go on from the same number. The
  // first call gives "n000000001"; the last character comes round again after 32 calls, so one
  // counter suits decks with no more than 32 cards lacking an id.
  auto n = std::make_shared<int>(0);
  return [n] {
    std::string id = "n00000000" + std::string(1, kIDAlphabet[static_cast<size_t>(++*n) % 32]);
    return id;
  };
}

CardModels Models() {
  CardModels models;
  models["Vocabulary"].Fields = {"Front", "Back"};
  models["Other"].Fields = {"Back"};
  return models;
}

Card NewCard() {
  return Card{"hablar\nsecond line", "", "Vocabulary", "", -1, {{"Front", "hablar"}, {"Back", "to speak"}}};
}

using Edit = std::function<base::Result<void>(DeckFile&)>;
// name is both the trace label and the stem of the golden files, so an entry and its files must be
// renamed together.
struct NamedEdit {
  std::string name;
  Edit edit;
};

// The inputs carry blank lines, CRLF, a second line in a name or no text at all, to reach the
// separate branches of SetValue and of the block builders.
std::vector<NamedEdit> Edits() {
  return {
      {"set_value_middle", [](DeckFile& f) { return f.SetValue("aaaaaaaaaa", "Front", "\n\n  hogar\n\n"); }},
      {"set_value_middle_empty", [](DeckFile& f) { return f.SetValue("aaaaaaaaaa", "Front", " \n"); }},
      {"set_value_end", [](DeckFile& f) { return f.SetValue("cccccccccc", "Back", "to be\r\nor not"); }},
      {"set_value_end_empty", [](DeckFile& f) { return f.SetValue("cccccccccc", "Back", ""); }},
      {"set_value_new", [](DeckFile& f) { return f.SetValue("aaaaaaaaaa", "Hint\nmore", "a hint"); }},
      {"remove_value_middle", [](DeckFile& f) { return f.RemoveValue("aaaaaaaaaa", "Front"); }},
      {"remove_value_end", [](DeckFile& f) { return f.RemoveValue("cccccccccc", "Back"); }},
      {"set_card_model_indented", [](DeckFile& f) { return f.SetCardModel("bbbbbbbbbb", "Basic"); }},
      {"set_card_model_none", [](DeckFile& f) { return f.SetCardModel("dddddddddd", "Basic\nx"); }},
      {"remove_card", [](DeckFile& f) { return f.RemoveCard("bbbbbbbbbb"); }},
      {"remove_last_card", [](DeckFile& f) { return f.RemoveCard("cccccccccc"); }},
      {"rename_section", [](DeckFile& f) { return f.RenameSection(1, "Verbos"); }},
      {"remove_section", [](DeckFile& f) { return f.RemoveSection(1); }},
      {"add_section", [](DeckFile& f) { return f.AddSection({"Adjectives\nx", "\n About them.\n\n"}); }},
      {"add_card", [](DeckFile& f) { return f.AddCard(NewCard()); }},
      {"add_card_under_first", [](DeckFile& f) { return f.AddCardUnder(0, NewCard()); }},
      {"add_card_under_last", [](DeckFile& f) { return f.AddCardUnder(1, NewCard()); }},
      {"rename_field",
       [](DeckFile& f) -> base::Result<void> {
         // The count is checked here, since an Edit returns no value. Both models are in the map,
         // but only headings on cards linked to Vocabulary may be counted.
         auto n = f.RenameField({{"Vocabulary", "m/Vocabulary.md"}, {"Other", "m/Other.md"}}, "m/Vocabulary.md",
                                "Front", "Word");
         if (!n) return base::Fail(n.error());
         EXPECT_EQ(*n, 3);
         return base::Ok();
       }},
      {"whole",
       [](DeckFile& f) -> base::Result<void> {
         auto given = f.Whole(Models(), Counter());
         if (!given) return base::Fail(given.error());
         EXPECT_EQ(*given, (std::vector<GivenID>{{3, "n000000001"}}));
         return base::Ok();
       }},
  };
}

std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Every edit on the LF fixture and on its CRLF copy equals its golden file
// byte for byte, and the CRLF result is the LF result in CRLF.
TEST(DeckFile, EditsMatchTheirGoldenFiles) {
  for (const auto& [name, edit] : Edits()) {
    SCOPED_TRACE(name);
    std::string lf_result;
    // LF must come first: its result, turned to CRLF, is what the second pass is compared with.
    for (std::string_view copy : {"edits.md", "edits.crlf.md"}) {
      DeckFile file = DeckFile::OpenBody(ReadFile(Fixtures() / "decks" / copy));
      ASSERT_TRUE(edit(file)) << copy;
      const bool crlf = copy.find("crlf") != std::string_view::npos;
      EXPECT_EQ(CheckGolden(Fixtures() / "golden/edits" / (name + (crlf ? ".crlf.md" : ".md")), file.Body()), "");
      if (crlf) {
        EXPECT_EQ(file.Body(), Crlf(lf_result));
      } else {
        lf_result = file.Body();
      }
    }
  }
}

// Over every fixture and every card or section, an edit leaves the bytes
// before and after the span it concerns as they were.
TEST(DeckFile, EditsTouchOnlyTheirSpan) {
  for (const auto& entry : fs::directory_iterator(Fixtures() / "decks")) {
    const std::string body = ReadFile(entry.path());
    SCOPED_TRACE(entry.path().filename().string());
    const ReadResult read = ReadDeckSpans(body, {});
    struct Planned {
      int64_t start, end;
      Edit edit;
    };
    std::vector<Planned> plans;
    for (size_t c = 0; c < read.spans.size(); ++c) {
      const CardSpan& s = read.spans[c];
      // A card without an id cannot be addressed. One duplicate id anywhere in the deck skips all
      // of its cards, as FindCard fails for the shared id and the ASSERT below would end the test.
      if (s.cardID.empty() || read.deck.Problems.end() != std::find_if(read.deck.Problems.begin(),
                                                                        read.deck.Problems.end(), [&](auto& p) {
                                                                          return p.Fault == fault::kDuplicateCardID;
                                                                        })) {
        continue;
      }
      const std::string id = s.cardID;
      // The range starts at s.from, not at the link, because a card without a link gets it
      // straight after the heading.
      plans.push_back({s.from, s.linkTo, [id](DeckFile& f) { return f.SetCardModel(id, "Z"); }});
      // When the card is the last thing in the body, Cut also takes the blank lines before its
      // heading, so the range starts where the content before it ends.
      plans.push_back({ContentEndBefore(body, s.head), s.end, [id](DeckFile& f) { return f.RemoveCard(id); }});
      if (!s.values.empty()) {
        // The first value is used because SetValue and RemoveValue act on the first one with that
        // field; a later duplicate would lie outside the planned range.
        const ValueSpan v = s.values.front();
        plans.push_back({v.from, v.to, [id, v](DeckFile& f) { return f.SetValue(id, v.field, "new text"); }});
        plans.push_back({ContentEndBefore(body, v.head), v.to,
                         [id, v](DeckFile& f) { return f.RemoveValue(id, v.field); }});
      }
    }
    int64_t index = 0;
    for (const auto& s : Sections(body, 1, 3)) {
      if (s.level != 1) continue;
      plans.push_back({s.head, s.from, [index](DeckFile& f) { return f.RenameSection(index, "Renamed"); }});
      ++index;
    }
    for (const auto& plan : plans) {
      DeckFile file = DeckFile::OpenBody(body);
      ASSERT_TRUE(plan.edit(file));
      const std::string& after = file.Body();
      EXPECT_EQ(after.substr(0, static_cast<size_t>(plan.start)), body.substr(0, static_cast<size_t>(plan.start)));
      // Edits change the length, so the part after the range is compared from the back: with 100
      // bytes and end 60, the last 40 must match. The size check keeps the subtraction below from
      // wrapping.
      const size_t tail = body.size() - static_cast<size_t>(plan.end);
      ASSERT_GE(after.size(), tail);
      EXPECT_EQ(after.substr(after.size() - tail), body.substr(static_cast<size_t>(plan.end)));
    }
  }
}

TEST(DeckFile, WholeIsIdempotent) {
  for (const auto& entry : fs::directory_iterator(Fixtures() / "decks")) {
    SCOPED_TRACE(entry.path().filename().string());
    DeckFile file = DeckFile::OpenBody(ReadFile(entry.path()));
    ASSERT_TRUE(file.Whole(Models(), Counter()));
    const std::string once = file.Body();
    // A card still without an id would be given one here and show up in the list, so an empty list
    // proves the first run reached them all.
    auto again = file.Whole(Models(), Counter());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(file.Body(), once);
  }
}

TEST(DeckFile, WholeWithAnEmptyFirstFieldWritesTheIDAlone) {
  // Front is written but has no text, so the heading "Old" gives way to an empty projection and
  // only the id remains.
  const auto result = Whole("## Old\n\n[[Vocabulary]]\n\n### Front\n\n### Back\n\nb\n", Models(), Counter());
  EXPECT_EQ(result.body, "## ^n000000001\n\n[[Vocabulary]]\n\n### Front\n\n### Back\n\nb\n");
}

TEST(DeckFile, EditErrors) {
  DeckFile file = DeckFile::OpenBody("# S\n\n## a ^aaaaaaaaaa\n\n[[M]]\n\n## b ^aaaaaaaaaa\n\n## c ^cccccccccc\n");
  struct Case {
    std::string name;
    base::Result<void> got;
    const base::Error& want;
    std::string message;
  };
  // The calls run as this list is built, all on one file. Each fails while looking up its target,
  // before any splice, so they do not affect one another.
  const Case cases[] = {
      {"missing", file.SetValue("zzzzzzzzzz", "F", "x"), ErrCardNotFound(), "card not found in deck: zzzzzzzzzz"},
      {"empty id", file.RemoveCard(""), ErrCardNotFound(), "card not found in deck: "},
      {"two", file.RemoveCard("aaaaaaaaaa"), ErrTwoCards(), "two cards of this deck have that card id: aaaaaaaaaa"},
      {"no value", file.RemoveValue("cccccccccc", "F"), ErrNoValue(),
       "this card writes no value under that field: F"},
      {"section", file.RenameSection(1, "x"), ErrSectionNotFound(), "section not found in deck: 1"},
      {"negative", file.RemoveSection(-1), ErrSectionNotFound(), "section not found in deck: -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_TRUE(base::Is(c.got.error(), c.want));
    EXPECT_EQ(c.got.error().Message(), c.message);
  }
  // Front matter opened with "---" and never closed still opens as a note; it is the edit of the
  // body that fails.
  auto unclosed = DeckFile::Open("---\nid: x\n## a ^aaaaaaaaaa\n");
  ASSERT_TRUE(unclosed);
  EXPECT_FALSE(unclosed->AddSection({"S", ""}));
}

TEST(DeckFile, RemovingTheOnlyCard) {
  // The cut reaches the body's end, so the blank line after "Intro." goes too and one feed is
  // left. In the second deck nothing precedes the card, and the body ends up empty instead of
  // holding a lone feed.
  DeckFile with_preamble = DeckFile::OpenBody("Intro.\n\n## a ^aaaaaaaaaa\n\n[[M]]\n");
  ASSERT_TRUE(with_preamble.RemoveCard("aaaaaaaaaa"));
  EXPECT_EQ(with_preamble.Body(), "Intro.\n");
  DeckFile alone = DeckFile::OpenBody("## a ^aaaaaaaaaa\n\n[[M]]\n");
  ASSERT_TRUE(alone.RemoveCard("aaaaaaaaaa"));
  EXPECT_EQ(alone.Body(), "");
}

TEST(DeckFile, DeckBody) {
  Deck deck;
  deck.Preamble = "Intro.";
  deck.Sections = {{"One", "About one."}, {"Two", ""}};
  // DeckBody strips the feeds after the last block and then adds Tail, so this is what ends the
  // body in a single feed.
  deck.Tail = "\n";
  auto sections_only = DeckBody(deck);
  ASSERT_TRUE(sections_only);
  EXPECT_EQ(*sections_only, "Intro.\n\n# One\n\nAbout one.\n\n# Two\n");
  deck.Cards = {NewCard()};
  deck.Cards[0].Section = 0;
  deck.Cards[0].CardID = "aaaaaaaaaa";
  auto body = DeckBody(deck);
  ASSERT_TRUE(body);
  Deck back = ReadDeck(*body, {});
  back.Cards[0].Heading = NewCard().Heading;  // written folded to one line
  EXPECT_EQ(back.Sections, deck.Sections);
  EXPECT_EQ(back.Cards, deck.Cards);
  EXPECT_EQ(back.Preamble, "Intro.\n\n");
  EXPECT_EQ(back.Tail, "\n");
  deck.Cards[0].Section = 5;
  auto bad = DeckBody(deck);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "section not found in deck: 5");
}

// Decks made from names of awkward characters read back equal once written:
// names that end in number signs, that hold blanks before the id, emphasis,
// backslashes, carets, links, leading numbers and other spaces.
class Generator {
 public:
  // A fixed seed makes a failing run repeatable. The methods all draw from one engine, so an added
  // or moved Pick changes the decks that follow.
  explicit Generator(uint32_t seed) : random_(seed) {}

  std::string Deck() {
    std::string body = Pick(3) == 0 ? "Intro " + Name() + "\n\n" : "";
    const int blocks = 1 + Pick(6);
    for (int b = 0; b < blocks; ++b) {
      if (Pick(3) == 0) body += Line(1, Name()) + "\n\n" + (Pick(2) == 0 ? "About it.\n\n" : "");
      std::string heading = Name();
      // Of two blanks before the caret, one belongs to the heading text and has to survive
      // writing, which is why CardHeading does not trim the end of a heading with an id.
      if (Pick(2) == 0) heading += std::string(1 + Pick(2), ' ') + "^" + ID();
      body += Line(2, heading) + "\n\n";
      if (Pick(4) != 0) body += "[[Model]]\n\n";
      const int values = Pick(4);
      for (int v = 0; v < values; ++v) {
        body += Line(3, Name()) + "\n\n";
        if (Pick(3) != 0) body += "text " + std::to_string(v) + "\n\n";
      }
    }
    return body;
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  std::string ID() {
    std::string id;
    for (size_t i = 0; i < kIDLength; ++i) id += kIDAlphabet[static_cast<size_t>(Pick(32))];
    return id;
  }

  // One to four pieces run together, so "C#" and " #" make "C# #", whose last sign reads as a
  // closing run.
  std::string Name() {
    static const std::vector<std::string> kPieces = {
        "#",  " #", "##", " ##", "# ", "*", "**", "_", "\\", "\\#", "1.", "2)", "10",  "^", "^x",   "[[a]]",
        "`",  "C#", "\t", " ",  "  ", "\u00a0", "\u3000", "é", "a", "word", "~", "|",  "-", "+", "[", "]"};
    std::string name;
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) name += kPieces[static_cast<size_t>(Pick(static_cast<int>(kPieces.size())))];
    return name;
  }

  // A heading line as people write them: now and then with a closing run of
  // its own, or blanks after the text.
  std::string Line(int level, const std::string& text) {
    std::string line = std::string(static_cast<size_t>(level), '#') + " " + text;
    // Of four equal cases, one adds a closing run, as in "## a ##", one adds trailing blanks, and
    // two leave the line bare.
    switch (Pick(4)) {
      case 0: return line + " " + std::string(1 + Pick(3), '#');
      case 1: return line + "  ";
      default: return line;
    }
  }

  std::mt19937 random_;
};

TEST(DeckFile, GeneratedDecksReadBackEqualOnceWritten) {
  Generator generate(20270102);
  int changed = 0;
  std::string first;
  for (int i = 0; i < 3000; ++i) {
    const std::string body = generate.Deck();
    const format::Deck read = ReadDeck(body, {});
    auto written = DeckBody(read);
    ASSERT_TRUE(written) << written.error().Message();
    if (ReadDeck(*written, {}) == read) continue;
    // Counting goes on past a mismatch and just the first deck is kept, so a single failure
    // reports how many changed, with an example.
    ++changed;
    if (first.empty()) first = body + "\n-- written --\n" + *written;
  }
  EXPECT_EQ(changed, 0) << "the first deck that changed:\n" << first;
}

TEST(DeckFile, NamesEndingInNumberSignsKeepThem) {
  struct Case {
    std::string name, line;
  };
  // Number signs at the end after a blank read as a closing run, so the writer adds one more "#"
  // for the reader to drop: "Chapter #" becomes "# Chapter # #". "C#" and "a#b" need none, as no
  // blank comes before the sign.
  const std::vector<Case> cases = {
      {"Chapter #", "# Chapter # #"}, {"#", "# # #"},   {"# #", "# # # #"}, {"C#", "# C#"},
      {"a \t##", "# a \t## #"},       {"a#b", "# a#b"}, {"", "#"},
  };
  for (const auto& c : cases) {
    Deck deck;
    deck.Sections = {{c.name, ""}};
    deck.Tail = "\n";
    auto body = DeckBody(deck);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, c.line + "\n") << c.name;
    EXPECT_EQ(ReadDeck(*body, {}).Sections, deck.Sections) << c.name;
  }
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::format

namespace quorl::plugins::views_flashcards_studio::domain::format {
namespace {

// A rename rewrites the value heading lines alone, also in a body whose line
// breaks are mixed and cannot be spliced as one span.
TEST(DeckFile, RenameFieldChangesOnlyHeadingLines) {
  struct Case {
    std::string name, body, want;
  };
  // In "crlf" all breaks agree, so one splice covers both headings. In "mixed" the bare "\n" makes
  // LF the note's ending, and the CRLF breaks between the headings send RenameField to its
  // line-by-line loop. In "other model" the link resolves to n.md, so the body must come back
  // unchanged.
  const Case cases[] = {
      {"crlf", "## a\r\n\r\n[[M]]\r\n\r\n### F\r\n\r\nx\r\n\r\n## b\r\n\r\n[[M]]\r\n\r\n### F\r\n",
       "## a\r\n\r\n[[M]]\r\n\r\n### G\r\n\r\nx\r\n\r\n## b\r\n\r\n[[M]]\r\n\r\n### G\r\n"},
      {"mixed", "## a\r\n\r\n[[M]]\r\n\r\n### F\r\n\nx\r\n\r\n## b\r\n\r\n[[M]]\r\n\r\n### F\r\n",
       // Not every break is CRLF, so the note's line ending is LF: the new
       // heading lines take it and every other byte stays.
       "## a\r\n\r\n[[M]]\r\n\r\n### G\n\nx\r\n\r\n## b\r\n\r\n[[M]]\r\n\r\n### G\n"},
      {"other model", "## a\n\n[[N]]\n\n### F\n", "## a\n\n[[N]]\n\n### F\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeckFile file = DeckFile::OpenBody(c.body);
    auto n = file.RenameField({{"M", "m.md"}, {"N", "n.md"}}, "m.md", "F", "G");
    ASSERT_TRUE(n);
    EXPECT_EQ(file.Body(), c.want);
  }
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::format
