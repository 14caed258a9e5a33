/*
 * Checks reading, laying out, writing and editing card models, on fixture notes and on short
 * inline ones. Most tests go through Read, which parses raw bytes into a note before the model is
 * read. The edit tests feed the changed bytes back through Read, so they check that the result
 * still reads as a model as well as what the text looks like. Fixture dumps are compared with
 * golden JSON files.
 */
#include "views-flashcards-studio/backend/domain/format/cardmodel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shared/note/markdown/parse.h"
#include "views-flashcards-studio/backend/domain/format/testing/dump.h"
#include "views-flashcards-studio/backend/domain/format/testing/fixtures.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {
namespace {

namespace fs = std::filesystem;
using testing::CheckGolden;
using testing::Dump;
using testing::Fixtures;
using testing::ReadFile;

CardModel Read(std::string_view bytes) { return ReadCardModel(shared::note::markdown::Parse(bytes, {})); }

TEST(CardModelFormat, FixturesMatchTheirGoldenDumps) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(Fixtures() / "cardmodels")) {
    const std::string name = entry.path().filename().string();
    // The carriage-return copies are skipped here because each is read below, next to the note it
    // was copied from.
    if (!name.ends_with(".md") || name.ends_with(".crlf.md")) continue;
    ++seen;
    SCOPED_TRACE(name);
    const std::string dump = Dump(Read(ReadFile(entry.path())));
    EXPECT_EQ(CheckGolden(Fixtures() / "golden/cardmodels" / (entry.path().stem().string() + ".json"), dump), "");
    const auto crlf = entry.path().parent_path() / (entry.path().stem().string() + ".crlf.md");
    EXPECT_EQ(Dump(Read(ReadFile(crlf))), dump);
  }
  // Without a lower bound, an empty folder would let the loop pass without checking a single note.
  EXPECT_GE(seen, 5);
}

TEST(CardModelFormat, FieldProblems) {
  struct Case {
    std::string_view fields;
    std::vector<std::string> want;
    std::vector<std::string> faults;
  };
  // Each non-empty row ends in a line feed, so the closing "---" stays on its own line. A number
  // and a blank string do not count as names, which leaves [1, " "] with no fields. [A, B, A]
  // keeps the first A and reports one problem, and " A " keeps its blanks.
  const Case cases[] = {
      {"", {}, {"no-fields"}},
      {"fields: []\n", {}, {"no-fields"}},
      {"fields: [1, \" \"]\n", {}, {"no-fields"}},
      {"fields: [A, B, A]\n", {"A", "B"}, {"two-fields"}},
      {"fields: [\" A \"]\n", {" A "}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const CardModel model = Read("---\ntype: card-model\n" + std::string(c.fields) + "---\n");
    EXPECT_EQ(model.Fields, c.want);
    std::vector<std::string> faults;
    for (const auto& p : model.Problems) faults.push_back(p.Fault);
    EXPECT_EQ(faults, c.faults);
  }
}

TEST(CardModelFormat, LayReplacesPlaceholdersWithTheCardsValues) {
  const CardModel model = Read(ReadFile(Fixtures() / "cardmodels/vocabulary.md"));
  ASSERT_EQ(model.Templates.size(), 2u);
  Card card;
  card.Values = {{"Front", "ser"}, {"Back", "<b>to be</b>"}};
  // This template has the sides swapped, and the value's markup goes in as written, not escaped.
  EXPECT_EQ(Lay(model.Templates[1], card), (Laid{"<b>to be</b>", "ser"}));
  card.Values = {{"Front", "ser"}};
  // The card has no Back value, so that placeholder becomes empty text while the front is still
  // laid out.
  EXPECT_EQ(Lay(model.Templates[0], card), (Laid{"ser", ""}));
  // Here the template itself has an empty back, unlike the case above: nothing is laid out, not
  // even the front, although the card has a value for it.
  EXPECT_EQ(Lay(CardTemplate{"T", "", "{{Front}}", ""}, card), Laid{});
  card.Values = {{"", "empty name"}};
  // An empty name is looked up like any other, so {{}} finds the value stored under "". The back
  // names a field the card lacks and comes out empty.
  EXPECT_EQ(Lay(CardTemplate{"T", "", "[{{}}]", "{{ x }}"}, card), (Laid{"[empty name]", ""}));
}

TEST(CardModelFormat, RenameFieldRewritesTheListAndEveryPlaceholder) {
  auto file = CardModelFile::Open(ReadFile(Fixtures() / "cardmodels/vocabulary.crlf.md"));
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->RenameField("Front", "Word"));
  const std::string bytes = file->Bytes();
  EXPECT_EQ(Read(bytes).Fields, (std::vector<std::string>{"Word", "Back"}));
  // In a CRLF note a blank line reads "\r\n\r\n", so two adjacent line feeds appear only if an
  // edit inserted a bare one.
  EXPECT_EQ(bytes.find("\n\n"), std::string::npos) << "a bare line feed in a CRLF note";
  EXPECT_EQ(bytes.find("{{Front}}"), std::string::npos);
  EXPECT_NE(bytes.find("### Front\r\n\r\n{{Word}}\r\n"), std::string::npos) << bytes;

  auto taken = file->RenameField("Word", "Back");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(base::Is(taken.error(), ErrFieldExists()));
  EXPECT_EQ(taken.error().Message(), "this card model already declares a field of that name: Back");
  // A refused rename must leave the bytes as they were, in the list and in the templates.
  EXPECT_EQ(file->Bytes(), bytes);
  auto missing = file->RenameField("Nope", "X");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNoSuchField()));
  // Renaming a field to its own name succeeds, although that name is already declared.
  ASSERT_TRUE(file->RenameField("Word", "Word"));
  EXPECT_EQ(Read(file->Bytes()).Fields, (std::vector<std::string>{"Word", "Back"}));
}

TEST(CardModelFormat, BodyFromTemplates) {
  // With no templates the tail is dropped, and an empty preamble then gives an empty body.
  EXPECT_EQ(CardModelBody("", {}, "tail"), std::string());
  EXPECT_EQ(CardModelBody("About", {}, "tail"), std::string("About\n"));
  const std::vector<CardTemplate> templates{{"Forward", "", "{{A}}", "{{B}}"}, {"Bare", "pre", "", ""}};
  // "Bare" has two empty sides, so neither a Front nor a Back subsection is written for it.
  auto body = CardModelBody("About", templates, "\n");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "About\n\n## Forward\n\n### Front\n\n{{A}}\n\n### Back\n\n{{B}}\n\n## Bare\n\npre\n");
  const CardModel back = Read("---\nfields: [A, B]\n---\n" + *body);
  ASSERT_EQ(back.Templates.size(), 2u);
  EXPECT_EQ(back.Templates[0], templates[0]);
  EXPECT_EQ(back.Tail, "\n");
}

TEST(CardModelFormat, WriteIdentifierOnlyWhenThereIsNoIDKey) {
  // An "id:" key with no value still counts as present, so nothing is written and the first of the
  // pair is false.
  auto with = CardModelFile::Open("---\nid:\nfields: [A]\n---\nbody\n");
  ASSERT_TRUE(with);
  auto [wrote, err] = with->WriteIdentifier("01ABC");
  EXPECT_FALSE(wrote);
  auto without = CardModelFile::Open("---\nfields: [A]\n---\nbody\n");
  ASSERT_TRUE(without);
  auto [wrote2, err2] = without->WriteIdentifier("01ABC");
  EXPECT_TRUE(wrote2);
  EXPECT_TRUE(err2);
  EXPECT_NE(without->Bytes().find("id: 01ABC"), std::string::npos);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::format
