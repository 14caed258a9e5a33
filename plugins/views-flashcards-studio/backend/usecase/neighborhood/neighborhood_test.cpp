/*
 * Runs Show against an in-memory vault and a table-backed index, and compares the neighbours it
 * returns with hand-written lists. The fixture wires the real Links and Reads adapters, so a call
 * goes from Show through the note use cases to the vault, while titles and types come from Index.
 * One test covers which links survive, their order and the failure of the index; the other covers
 * the limit on bodies. Both the index and the vault count their calls, which lets the tests check
 * how much was asked as well as what came back.
 */
#include "views-flashcards-studio/backend/usecase/neighborhood/neighborhood.h"

#include <gtest/gtest.h>

#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::neighborhood {
namespace {

namespace domain = shared::note::domain;
using ports::testing::MemoryVault;
using Outcome = shared::note::edit::ReadOutcome;

// An empty to stands for a link that reaches no note. The vault is left empty for a link inside
// the deck's own vault and is filled in, as with "v2" below, for one that leads elsewhere.
domain::ResolvedLink LinkTo(std::string_view from, std::string_view scheme, std::string_view written,
                            std::string_view to, std::string_view label = "", std::string_view vault = "") {
  domain::ResolvedLink l;
  l.From = std::string(from);
  l.Target.Scheme = std::string(scheme);
  l.Target.Value = std::string(written);
  l.To = std::string(to);
  l.ToVault = domain::VaultID(std::string(vault));
  l.Label = std::string(label);
  return l;
}

// The index's note references and types, from a table.
class Index final : public NeighborNotes {
 public:
  base::Result<std::map<std::string, domain::NoteRef>> GetNotes(const base::Context&, const VaultID&,
                                                                std::vector<std::string> paths) override {
    // Counted before the fault is tested, so a failing request counts too.
    ++calls;
    if (fault) return base::Fail(fault);
    std::map<std::string, domain::NoteRef> out;
    for (const auto& p : paths) {
      // A path the table lacks is left out of the map and is no error; notes/Unknown.md takes this
      // route.
      if (auto it = notes.find(p); it != notes.end()) out[p] = domain::NoteRef{p, it->second.first, ""};
    }
    return out;
  }
  base::Result<std::map<std::string, domain::NoteType>> GetTypes(const base::Context&, const VaultID&,
                                                                 std::vector<std::string> paths) override {
    ++calls;
    std::map<std::string, domain::NoteType> out;
    for (const auto& p : paths) {
      if (auto it = notes.find(p); it != notes.end()) out[p] = domain::NoteType(it->second.second);
    }
    return out;
  }
  std::map<std::string, std::pair<std::string, std::string>> notes;  // path -> title, type
  base::Error fault;
  int calls = 0;
};

// Members are built in the order they are declared and hold pointers to earlier ones: show_ and
// read_ need vault_, and neighborhood_ needs links_, index_ and reads_. Moving one above what it
// points into would break the wiring.
class NeighborhoodTest : public ::testing::Test {
 protected:
  // With in_vault false the note is known to the index but has no file, which is how a read comes
  // to answer kMissing.
  void Note(const std::string& path, const std::string& title, const std::string& type = "note",
            bool in_vault = true) {
    index_.notes[path] = {title, type};
    if (in_vault) vault_.Put(path, "---\ntype: " + type + "\n---\nAbout " + title + ".\n");
  }

  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  Index index_;
  note::ShowLinks show_{&vault_.links()};
  Links links_{show_};
  note::Read read_{&vault_.readers()};
  Reads reads_{read_};
  Show neighborhood_{&links_, &index_, &reads_};
};

TEST_F(NeighborhoodTest, LinksThenBacklinksOncePerNote) {
  const std::string deck = "decks/d.md";
  Note(deck, "Deck", "deck");
  Note("notes/A.md", "Alpha");
  Note("notes/B.md", "Beta");
  Note("notes/Gone.md", "Gone", "note", false);  // indexed, file since removed
  Note("presets/P.md", "Preset", "preset");
  Note("models/M.md", "Model", "card-model");
  Note("decks/other.md", "Other deck", "deck");
  // Of these twelve links four give an entry. The second link to A adds nothing, and the deck
  // itself, the web address, the note in v2, the preset, the card model, the other deck and the
  // path the index does not know are dropped. The two Ghost links both stay because their written
  // targets differ.
  vault_.SetLinks(deck, {
      LinkTo(deck, "name", "Alpha", "notes/A.md", "first"),
      LinkTo(deck, "name", "Alpha", "notes/A.md", "again"),
      LinkTo(deck, "name", "d", deck),
      LinkTo(deck, "https", "example.org", ""),
      LinkTo(deck, "name", "Ghost", ""),
      LinkTo(deck, "note", "Ghost", ""),
      LinkTo(deck, "name", "Far", "notes/Far.md", "", "v2"),
      LinkTo(deck, "name", "P", "presets/P.md"),
      LinkTo(deck, "name", "M", "models/M.md"),
      LinkTo(deck, "name", "other", "decks/other.md"),
      LinkTo(deck, "name", "Unknown", "notes/Unknown.md"),
      LinkTo(deck, "name", "Gone", "notes/Gone.md"),
  });
  // A is already listed as a link, so its backlink and the label "back" do not appear. B is the
  // one backlink left, since the other source is a deck.
  vault_.SetLinks("notes/A.md", {LinkTo("notes/A.md", "name", "d", deck, "back")});
  vault_.SetLinks("notes/B.md", {LinkTo("notes/B.md", "name", "d", deck, "from b")});
  vault_.SetLinks("decks/other.md", {LinkTo("decks/other.md", "name", "d", deck)});

  auto got = neighborhood_.Execute(ctx_, v1_, deck);
  ASSERT_TRUE(got) << got.error().Message();
  struct Want {
    std::string written, path, title, body, label;
    bool backlink;
    std::optional<Outcome> outcome;
  };
  const std::vector<Want> want = {
      {"Alpha", "notes/A.md", "Alpha", "About Alpha.\n", "first", false, Outcome::kOK},
      {"Ghost", "", "", "", "", false, std::nullopt},
      {"note://Ghost", "", "", "", "", false, std::nullopt},
      {"Gone", "notes/Gone.md", "Gone", "", "", false, Outcome::kMissing},
      {"", "notes/B.md", "Beta", "About Beta.\n", "from b", true, Outcome::kOK},
  };
  ASSERT_EQ(got->Notes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const Neighbor& n = got->Notes[i];
    EXPECT_EQ(n.Written, want[i].written);
    EXPECT_EQ(n.Path, want[i].path);
    EXPECT_EQ(n.Title, want[i].title);
    EXPECT_EQ(n.Body, want[i].body);
    EXPECT_EQ(n.Label, want[i].label);
    EXPECT_EQ(n.IsBacklink, want[i].backlink);
    EXPECT_EQ(n.Outcome, want[i].outcome);
  }
  EXPECT_EQ(got->Unread, 0);
  // Checked before the failing run below, which would add to the same counter.
  EXPECT_EQ(index_.calls, 2);  // one request for the references, one for the types

  index_.fault = base::NewError("index down");
  auto failed = neighborhood_.Execute(ctx_, v1_, deck);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), index_.fault));
}

TEST_F(NeighborhoodTest, BodiesOfTheFirstThirty) {
  const std::string deck = "decks/d.md";
  std::vector<domain::ResolvedLink> links;
  for (int i = 0; i < 35; ++i) {
    // Numbers from 100 to 134 keep the names equally long, so sorting them as text gives the order
    // of the links.
    const std::string name = "n" + std::to_string(100 + i);
    Note("notes/" + name + ".md", name);
    links.push_back(LinkTo(deck, "name", name, "notes/" + name + ".md"));
  }
  vault_.SetLinks(deck, links);
  auto got = neighborhood_.Execute(ctx_, v1_, deck);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->Notes.size(), 35u);
  EXPECT_EQ(got->Unread, 5);
  for (size_t i = 0; i < 35; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got->Notes[i].Title, "n" + std::to_string(100 + i));
    // Entries 30 to 34 keep their titles, which come from the index, but have no body and no
    // outcome, and the vault saw no read of them. That makes the 5 in Unread.
    EXPECT_EQ(got->Notes[i].Body.empty(), i >= 30);
    EXPECT_EQ(got->Notes[i].Outcome.has_value(), i < 30);
    EXPECT_EQ(vault_.Reads(got->Notes[i].Path), i < 30 ? 1 : 0);
  }

  // Without links or backlinks: nothing, and nothing unread.
  auto lonely = neighborhood_.Execute(ctx_, v1_, "decks/none.md");
  ASSERT_TRUE(lonely) << lonely.error().Message();
  EXPECT_TRUE(lonely->Notes.empty());
  EXPECT_EQ(lonely->Unread, 0);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::neighborhood
