/*
 * Runs the use case against the real refresh runner on top of a fake vault, so check, write and
 * run are tested together. The notes, tasks, log and runner of a Fixture share one state object: a
 * test plants scripts by query text and notes by path, calls the use case, then inspects what the
 * state holds. Write leaves a run going after it returns, so its test waits with Eventually before
 * it looks at the outcome.
 */
#include "tools-saved-search/backend/usecase/savedsearch/savedsearch.h"

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "shared/note/ulid/ulid.h"
#include "tools-saved-search/backend/searchnote/searchnote.h"
#include "tools-saved-search/backend/usecase/refresh/runner.h"
#include "tools-saved-search/backend/usecase/refresh/testing/fakevault.h"

namespace quorl::plugins::tools_saved_search::backend::savedsearch {
namespace {

namespace fake = refresh::testing;
using base::testing::Eventually;

// Hands out 0, 1, 2 and so on, going from 255 back to 0, which makes the ids repeatable. The
// counter is mutable because Fill is const in the port.
class CountingEntropy final : public ports::Entropy {
 public:
  void Fill(std::span<uint8_t> out) const override {
    for (auto& b : out) b = static_cast<uint8_t>(n_++);
  }

 private:
  mutable uint8_t n_ = 0;
};

// The order of the members matters: tasks and log need s, runner borrows tasks and log, and uc
// borrows runner, clock and entropy. They are built in that order and destroyed in reverse, so
// what is lent outlives its borrower. The lambdas capture `this`, so a Fixture must stay where it
// was built.
struct Fixture {
  std::shared_ptr<fake::State> s = std::make_shared<fake::State>();
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  fake::FakeTasks tasks{s};
  fake::FakeLog log{s};
  CountingEntropy entropy;
  std::string folder;
  refresh::Runner runner{refresh::Options{.open = [this](const std::string&) { return fake::OpenFake(s); },
                                          .tasks = &tasks,
                                          .log = &log,
                                          .settings = [] { return refresh::Settings{}; },
                                          .clock = clock}};
  UseCase uc{Options{.open = [this](const std::string&) { return std::make_unique<fake::FakeNotes>(s); },
                     .runner = &runner,
                     .settings = [this] { return Settings{folder}; },
                     .clock = clock.get(),
                     .entropy = &entropy}};
  const base::Context ctx = base::Context::Background();

  // Locks because a run started by Write may still be using the state. A missing note reads as
  // empty text, the same as a note without content.
  std::string Note(const std::string& path) {
    std::lock_guard lock(s->mu);
    return s->notes.contains(path) ? s->notes.at(path) : "";
  }
};

TEST(SavedSearchTest, CreateWritesTheNoteAndRunsItOnce) {
  Fixture f;
  f.s->scripts["words('x')"] = fake::Script{.pages = {{fake::Hit("a.md"), fake::Hit("b.md")}}, .warnings = {"w"}};
  // The spaces around the title must vanish from the path, and the empty folder with an empty
  // default puts the note at the root.
  auto out = f.uc.Create(f.ctx, "V", " Reading list ", "", "words('x')");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->Path, "Reading list.md");
  EXPECT_EQ(out->URI, "quorl:Reading%20list.md");
  EXPECT_EQ(out->ResultCount, 2);
  EXPECT_EQ(out->Order, "fused");
  EXPECT_FALSE(out->ComputedAt.IsZero());
  EXPECT_EQ(out->Warnings, std::vector<std::string>{"w"});
  const std::string note = f.Note("Reading list.md");
  const auto read = searchnote::Read(note, {});
  EXPECT_TRUE(shared::note::ulid::Valid(read.ID));
  // No title line is expected, since the file name already carries this title in full. The id is
  // taken from the note itself instead of being spelled out.
  EXPECT_EQ(note, "---\nid: " + read.ID + "\ntype: search\n---\n\n```quorl-query\nwords('x')\n```\n");
  // The check ran before the note was written, then the first run.
  ASSERT_EQ(f.s->started.size(), 2u);
  // The results are filed under the id of the note, not under its path.
  EXPECT_TRUE(f.s->store.contains(read.ID + ".json"));
}

TEST(SavedSearchTest, CreatePlacesAndNamesTheNote) {
  struct Case {
    std::string title;
    std::string folder;
    std::string defaultFolder;
    std::string want;  // the path, or the error's text
    bool ok;
  };
  // The rows cover a character replaced in the file name, outer slashes, the default folder, "."
  // and doubled slashes, and ".." both inside and beyond the vault. In "x/../../out" the first
  // ".." removes x and the second finds nothing to remove, so the row fails although a folder name
  // follows.
  const std::vector<Case> cases = {
      {"Q3: plans", "", "", "Q3- plans.md", true},
      {"a", "/Lists/", "", "Lists/a.md", true},
      {"a", "   ", "Saved", "Saved/a.md", true},
      {"a", "x/./y//", "", "x/y/a.md", true},
      {"a", "x/../y", "", "y/a.md", true},
      {"a", "../out", "", "the folder \"../out\": the path is outside the vault", false},
      {"a", "x/../../out", "", "the folder \"x/../../out\": the path is outside the vault", false},
      {"  ", "", "", "title is empty", false},
      {"two\nlines", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + " in " + c.folder);
    // A fresh fixture for each case, since the refused ones expect a vault without a single note.
    Fixture f;
    f.folder = c.defaultFolder;
    auto out = f.uc.Create(f.ctx, "V", c.title, c.folder, "q");
    ASSERT_EQ(out.has_value(), c.ok) << (out ? out->Path : out.error().Message());
    if (c.ok) {
      EXPECT_EQ(out->Path, c.want);
      EXPECT_FALSE(f.Note(c.want).empty());
    } else {
      // An empty `want` on a failing row means that the wording is not compared, as for the title
      // with a line break.
      if (!c.want.empty()) {
        EXPECT_EQ(out.error().Message(), c.want);
      }
      EXPECT_TRUE(f.s->notes.empty());
    }
  }
  Fixture f;
  auto titled = f.uc.Create(f.ctx, "V", "Q3: plans", "", "q");
  ASSERT_TRUE(titled);
  // The file name lost the colon, so the exact title has to be readable from the note.
  EXPECT_EQ(searchnote::Read(f.Note("Q3- plans.md"), {}).Title, "Q3: plans");
}

TEST(SavedSearchTest, CreateRefusesProblemsAndTakenNames) {
  Fixture f;
  f.s->scripts["bad"] = fake::Script{.problems = {{.Line = 1, .Column = 3, .Message = "m"}}};
  auto bad = f.uc.Create(f.ctx, "V", "a", "", "bad");
  // Problems with the query are a successful call with Errors filled; the empty Path tells that no
  // note was made.
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->ResultCount, 0);
  EXPECT_TRUE(bad->Path.empty());
  // The two zeros are the members that the script above leaves unset.
  EXPECT_EQ(bad->Errors, (std::vector<Problem>{{1, 3, 0, 0, "m"}}));
  EXPECT_TRUE(f.s->notes.empty());
  f.s->notes["a.md"] = "mine";
  auto taken = f.uc.Create(f.ctx, "V", "a", "", "q");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Message(), "a file is at a.md; choose another title");
  EXPECT_EQ(f.Note("a.md"), "mine");
}

TEST(SavedSearchTest, AFailedFirstRunIsReportedInTheWarnings) {
  Fixture f;
  // The check's start succeeds; the first run's fails.
  f.s->scripts["q"] = fake::Script{.start_error = base::NewError("boom"), .ok_starts = 1};
  auto out = f.uc.Create(f.ctx, "V", "a", "", "q");
  // The call succeeds despite the failed run, because the note exists by then and the caller needs
  // its path.
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->Path, "a.md");
  EXPECT_EQ(out->URI, "quorl:a.md");
  EXPECT_EQ(out->ResultCount, 0);
  EXPECT_EQ(out->Warnings, std::vector<std::string>{"the run failed: boom"});
  EXPECT_FALSE(f.Note("a.md").empty());
}

TEST(SavedSearchTest, UpdateRewritesTheQueryAndReportsAFailedRun) {
  Fixture f;
  f.s->notes["a.md"] = fake::SearchNote("old");
  f.s->scripts["new"] = fake::Script{.pages = {{fake::Hit("x.md")}}};
  auto ok = f.uc.Update(f.ctx, "V", "a.md", std::string("new"));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->ResultCount, 1);
  EXPECT_EQ(searchnote::Read(f.Note("a.md"), {}).Query, "new");
  // The check passes and the run then fails: the last results stay.
  f.s->scripts["later"] = fake::Script{.start_error = base::NewError("host: no such search"), .ok_starts = 1};
  auto failed = f.uc.Update(f.ctx, "V", "a.md", std::string("later"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->ResultCount, 1);
  EXPECT_EQ(failed->Warnings, std::vector<std::string>{"the run failed: host: no such search"});
  // A note of the right type but without a query block: the update must append one after a blank
  // line and keep the text above it.
  f.s->notes["b.md"] = "---\ntype: search\n---\nno block yet\n";
  f.s->scripts["q2"] = fake::Script{};
  auto appended = f.uc.Update(f.ctx, "V", "b.md", std::string("q2"));
  ASSERT_TRUE(appended);
  EXPECT_EQ(f.Note("b.md"), "---\ntype: search\n---\nno block yet\n\n```quorl-query\nq2\n```\n");
}

TEST(SavedSearchTest, UpdateRefusesWhatIsNoSavedSearch) {
  Fixture f;
  f.s->notes["plain.md"] = "---\ntitle: x\n---\ntext\n";
  f.s->notes["s.md"] = fake::SearchNote("q");
  auto plain = f.uc.Update(f.ctx, "V", "plain.md", std::string("q"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), "plain.md is not a saved search");
  EXPECT_TRUE(base::Is(plain.error(), searchnote::ErrNotSearch()));
  // The note is a real saved search, so the missing query is what gets reported; for plain.md the
  // type would be reported first.
  auto none = f.uc.Update(f.ctx, "V", "s.md", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ErrGiveQuery());
  auto missing = f.uc.Update(f.ctx, "V", "gone.md", std::string("q"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), plugin::sdk::host::domain::ErrNotFound()));
  f.s->scripts["bad"] = fake::Script{.problems = {{.Line = 1, .Column = 1, .Message = "m"}}};
  auto bad = f.uc.Update(f.ctx, "V", "s.md", std::string("bad"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Errors.size(), 1u);
  // The refused query must leave the old one in the note.
  EXPECT_EQ(searchnote::Read(f.Note("s.md"), {}).Query, "q");
}

TEST(SavedSearchTest, WriteStartsARunAndAnOvertakenEditEndsQuietly) {
  Fixture f;
  f.s->notes["s.md"] = fake::SearchNote("q");
  f.s->scripts["v2"] = fake::Script{.pages = {{fake::Hit("x.md")}}};
  auto wrote = f.uc.Write(f.ctx, "V", "s.md", "v2");
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(wrote->empty());
  EXPECT_EQ(searchnote::Read(f.Note("s.md"), {}).Query, "v2");
  // Waits for the record of the background run, so that it is over before the next part begins.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(f.s->mu);
    return f.s->store.size() == 1;
  }));
  // An older edit whose check a newer one cancels writes nothing, quietly.
  f.s->scripts["slow"] = fake::Script{.gate = base::Signal()};
  // Starts out holding a problem, so the empty list checked at the end can only come from the
  // thread.
  base::Result<std::vector<Problem>> older = std::vector<Problem>{{1, 1, 0, 0, "x"}};
  std::thread t([&] { older = f.uc.Write(f.ctx, "V", "s.md", "slow"); });
  // The older check has to be held at its gate before the newer edit starts; otherwise the two
  // could run in the other order. The gate is never opened here, so the older call ends through
  // cancellation.
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 1; }));
  f.s->scripts["v3"] = fake::Script{};
  ASSERT_TRUE(f.uc.Write(f.ctx, "V", "s.md", "v3"));
  // The join makes it valid to read `older`, which the thread assigns.
  t.join();
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->empty());
  EXPECT_EQ(searchnote::Read(f.Note("s.md"), {}).Query, "v3");
}

}  // namespace
}  // namespace quorl::plugins::tools_saved_search::backend::savedsearch
