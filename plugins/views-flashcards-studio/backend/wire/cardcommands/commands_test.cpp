/*
 * Tests the create commands from end to end against a vault in memory, and the error mapping on
 * its own. The CardCommands fixture builds a real registry over fake storage, clock and entropy,
 * and its tests run commands by id and then look at the result and at the bytes in the vault. The
 * ErrorCodes tests call the mapping functions directly with tables of errors and expected
 * outcomes. The expected texts are compared whole, so a change of wording in the code has to be
 * made here too.
 */
#include "views-flashcards-studio/backend/wire/cardcommands/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/server/api.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/errors.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::commands {
namespace {

namespace edit = shared::note::edit;
namespace command = plugin::sdk::command;
namespace hd = plugin::sdk::host::domain;
using ports::testing::CountingEntropy;
using ports::testing::MemoryVault;

// Starts each test with a note in "words", an empty folder "decks" and no vault error. The
// constructor body runs after registry_ is built, so the reader opened in Make has to see files
// that are added later.
class CardCommands : public ::testing::Test {
 protected:
  CardCommands() {
    vault_.Put("words/x.md", "---\ntype: note\n---\nx\n");
    vault_.AddFolder("words");
    vault_.AddFolder("decks");
  }

  // Wires New with the fakes, lending it pointers to members of the fixture. A failed New is
  // recorded by EXPECT_TRUE and gives a null registry.
  std::shared_ptr<command::Registry> Make() {
    Options o;
    o.Writers = &vault_.writers();
    o.Index = vault_.Updater();
    o.Now = std::make_shared<base::testing::FakeClock>();
    o.Entropy = &entropy_;
    o.Files = *vault_.readers().Open(shown_);
    // Reads current_error_ at each run, not when the registry is built, so a test can take the
    // vault away halfway through.
    o.Create = NewCreateNote([this](const base::Context&) -> base::Result<shared::note::domain::Vault> {
      if (current_error_) return base::Fail(current_error_);
      return shown_;
    });
    auto made = New(std::move(o));
    EXPECT_TRUE(made) << made.error().Message();
    return made ? *made : nullptr;
  }

  // Runs a command by its id through the registry, as a lookup followed by the create, so unknown
  // ids are covered as well.
  base::Result<command::Result> Run(std::string id, std::string path, std::string title) {
    command::Request request;
    request.Command = std::move(id);
    request.Path = std::move(path);
    // An empty title sends no arguments at all, which makes the case without a title a test of a
    // missing argument.
    if (!title.empty()) request.Args = command::Arguments({{"title", std::move(title)}});
    return registry_->RunCommand(ctx_, request);
  }

  base::Context ctx_ = base::Context::Background();
  shared::note::domain::Vault shown_{shared::note::domain::VaultID("V1"), "One", "/v"};
  base::Error current_error_;
  MemoryVault vault_;
  CountingEntropy entropy_;
  // Must stay the last member: Make uses shown_, vault_ and entropy_, and members are initialized
  // in the order they are declared.
  std::shared_ptr<command::Registry> registry_ = Make();
};

// Runs each command twice with the same title: the first run must make the note, the second must
// be refused and leave it untouched.
TEST_F(CardCommands, EachCreatesItsKindBesideTheRow) {
  struct Case {
    std::string id;
    std::string row;
    std::string want_path;
    std::string want_lines;  // the frontmatter after "id"
  };
  // The rows cover the three ways to find the folder: a file gives the folder it lies in, an empty
  // path gives the root of the vault, and a folder gives itself.
  const Case cases[] = {
      {"cardModel.create", "words/x.md", "words/Vocabulary.md", "type: card-model\nfields:\n  - Field 1\n---\n"},
      {"deck.create", "", "Vocabulary.md", "type: deck\n---\n"},
      {"preset.create", "decks", "decks/Vocabulary.md", "type: preset\n---\n"},
  };
  for (const Case& c : cases) {
    auto done = Run(c.id, c.row, "Vocabulary");
    ASSERT_TRUE(done) << c.id << ": " << done.error().Message();
    EXPECT_EQ(done->OpenedPath, c.want_path) << c.id;
    // The command reports no message of its own on success; the opened path is the whole answer.
    EXPECT_EQ(done->Message, "") << c.id;
    const std::string bytes = vault_.Bytes(c.want_path);
    ASSERT_TRUE(bytes.starts_with("---\nid: ")) << bytes;
    // The id is generated, so its line is skipped. The opening "---" and its newline take offsets
    // 0 to 3, so the search from 4 finds the end of the id line, and the comparison starts right
    // after it.
    EXPECT_EQ(bytes.substr(bytes.find('\n', 4) + 1), c.want_lines) << c.id;

    // The same title in the same folder leads to the same path, so this run meets the note just
    // made.
    auto again = Run(c.id, c.row, "Vocabulary");
    ASSERT_FALSE(again) << c.id;
    EXPECT_EQ(again.error().Message(), "something of that name is filed there already, so nothing was written");
    EXPECT_EQ(vault_.Bytes(c.want_path), bytes) << "the first note stays";
  }
}

// Checks the exact message of each refusal and, at the end, that none of the runs wrote to the
// vault.
TEST_F(CardCommands, Refusals) {
  struct Case {
    std::string id;
    std::string row;
    std::string title;
    std::string want;
  };
  // The cases stop at different points: the title is refused by the create, the missing row while
  // its folder is looked up, and the unknown id by the registry before RunCreate is reached.
  const Case cases[] = {
      {"deck.create", "words/x.md", "", "a note cannot be called that"},
      {"deck.create", "nowhere/y.md", "D", "nowhere/y.md: no such file or folder"},
      {"deck.list", "", "D", "no command of that id: deck.list"},
  };
  for (const Case& c : cases) {
    auto done = Run(c.id, c.row, c.title);
    ASSERT_FALSE(done) << c.id;
    EXPECT_EQ(done.error().Message(), c.want);
  }
  // Set only now, because the cases above need a vault. The text carries the prefix
  // "failed_precondition: " since this error is an API error, while a refusal that comes from a
  // code is a plain sentence.
  current_error_ = hd::ErrNoVault();
  auto shown = Run("deck.create", "", "D");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().Message(), "failed_precondition: no vault is open");
  // Covers every run of this test, not just the last one.
  EXPECT_TRUE(vault_.Writes().empty());
}

// With the index failing, the note is still written, so the command must succeed and name its path
// instead of reporting an error for a file that exists.
TEST_F(CardCommands, AnIndexNotUpdatedStillOpensTheNote) {
  vault_.SetIndexFault(base::NewError("index down"));
  auto done = Run("deck.create", "", "Later");
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->OpenedPath, "Later.md");
  EXPECT_TRUE(vault_.Has("Later.md"));
}

// Passes errors bare, wrapped and joined, since GetErrorCode has to find the known one inside in
// each form.
TEST(ErrorCodes, FromUseCaseErrors) {
  struct Case {
    base::Error err;
    std::optional<ErrorCode> want;
  };
  // The host's ErrNotNote has no row of its own in the table, yet it must come out as kNotANote
  // through the row of edit::ErrNotANote. The last two cases expect no code for different reasons:
  // an unknown error and no error.
  const Case cases[] = {
      {base::Errorf("write %s: %w", "d.md", edit::ErrChanged()), ErrorCode::kConflict},
      {base::Join({edit::ErrChanged(), base::NewError("release vault lock: gone")}), ErrorCode::kConflict},
      {edit::ErrNoNote(), ErrorCode::kNotFound},
      {base::Errorf("write d.md: %w: 9 bytes", edit::ErrTooLarge()), ErrorCode::kTooLarge},
      {base::Errorf("%w: \"\" generates empty filename", shared::note::domain::ErrInvalidTitle()),
       ErrorCode::kInvalidName},
      {edit::ErrUnreadableFrontmatter(), ErrorCode::kUnreadable},
      {edit::ErrFlowFrontmatter(), ErrorCode::kUnreadable},
      {edit::ErrUnterminatedFrontmatter(), ErrorCode::kUnreadable},
      {edit::ErrFrontmatterAnchor(), ErrorCode::kUnreadable},
      {edit::ErrBodyHasFrontmatter(), ErrorCode::kBodyUnwritable},
      {hd::ErrNotNote(), ErrorCode::kNotANote},
      {ports::ErrAlreadyThere(), ErrorCode::kAlreadyExists},
      {base::Errorf("create a/b.md: %w", base::ErrNotExist()), ErrorCode::kNotFound},
      {base::NewError("something else"), std::nullopt},
      {base::Error(), std::nullopt},
  };
  for (const Case& c : cases) {
    // The message is read only when there is an error, so the empty case prints "no error"
    // instead.
    EXPECT_EQ(GetErrorCode(c.err), c.want) << (c.err ? c.err.Message() : "no error");
  }
  EXPECT_EQ(DescribeCreate(ErrorCode::kConflict), "the file could not be made: conflict");
  EXPECT_EQ(DescribeCreate(ErrorCode::kInvalidName), "a note cannot be called that");
  // The view reads these words; every code has its own.
  const std::vector<std::string_view> texts = {
      CodeText(ErrorCode::kConflict),      CodeText(ErrorCode::kNotText),      CodeText(ErrorCode::kNotFound),
      CodeText(ErrorCode::kTooLarge),      CodeText(ErrorCode::kNotADeck),     CodeText(ErrorCode::kNotANote),
      CodeText(ErrorCode::kUnreadable),    CodeText(ErrorCode::kInvalidName),  CodeText(ErrorCode::kNotAPreset),
      CodeText(ErrorCode::kAlreadyExists), CodeText(ErrorCode::kDeckTooLarge), CodeText(ErrorCode::kBodyUnwritable),
      CodeText(ErrorCode::kNotACardModel)};
  // Compared as one list in a fixed order, so two codes that swapped their words would fail here.
  EXPECT_EQ(texts, (std::vector<std::string_view>{"conflict", "not_text", "not_found", "too_large", "not_a_deck",
                                                  "not_a_note", "unreadable", "invalid_name", "not_a_preset",
                                                  "already_exists", "deck_too_large", "body_unwritable",
                                                  "not_a_card_model"}));
}

// Passes the same note with every error, to show that the error alone decides whether the note
// reaches the caller.
TEST(ErrorCodes, ClassifyCreate) {
  const usecase::cards::CreateNoteResult made{"D.md", "01J", "D"};
  struct Case {
    base::Error err;
    bool result;
    std::optional<ErrorCode> code;
    bool outdated;
    std::string failure;
  };
  // In order: success, a note with an outdated index, no fields given, a code, a path outside the
  // vault and an unknown error. The expected failure text starts with the API status, as in
  // "internal: host down".
  const Case cases[] = {
      {{}, true, {}, false, ""},
      {edit::WrapIndexOutdated(base::NewError("down"), {"D.md"}), true, {}, true, ""},
      {base::Errorf("%w: \"M\" was given none", usecase::cards::ErrNoFieldsGiven()), false, {}, false,
       "invalid_argument: a card model declares at least one field: \"M\" was given none"},
      {ports::ErrAlreadyThere(), false, ErrorCode::kAlreadyExists, false, ""},
      {hd::ErrOutsideVault(), false, {}, false, "invalid_argument: the path is outside the vault"},
      {base::NewError("host down"), false, {}, false, "internal: host down"},
  };
  for (const Case& c : cases) {
    // made is const and the parameter is taken by value, so each case gets a fresh copy and the
    // move inside ClassifyCreate cannot empty it for the next one.
    Classified got = ClassifyCreate(made, c.err);
    // An empty path shows that the note was dropped, even though one was passed in.
    EXPECT_EQ(got.Result.Path, c.result ? "D.md" : "") << c.failure;
    EXPECT_EQ(got.Code, c.code) << c.failure;
    EXPECT_EQ(got.IndexOutdated, c.outdated) << c.failure;
    EXPECT_EQ(got.Failure ? got.Failure.Message() : "", c.failure);
  }
  // These two functions lie outside ClassifyCreate, so their status is checked separately.
  auto status = plugin::sdk::server::ToAPIError(NewVaultError(hd::ErrVaultNotListed()));
  EXPECT_EQ(status.code(), "not_found");
  EXPECT_EQ(plugin::sdk::server::ToAPIError(NewCurrentVaultError(base::NewError("x"))).code(), "internal");
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::commands
