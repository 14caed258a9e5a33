/*
 * Tests the answer logs by recording through Record or RunRegistry and reading the result back
 * through Log. Other cases write log lines by hand or set faults in the fake stores, to reach
 * states that recording alone would not produce. The fixture gives each test its own folder,
 * entropy and clock, so run files do not carry over from one test to the next.
 */
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "shared/note/ulid/ulid.h"

namespace quorl::plugins::views_flashcards_studio::usecase::flashcards {
namespace {

using ports::testing::CountingEntropy;
using ports::testing::FolderLogStores;
using ports::testing::MemoryLogStores;
using review::CardID;
using review::Rating;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using std::chrono::milliseconds;

// The 42 milliseconds are there to show in the golden line that the stamp keeps its fraction.
const base::Time kStart = base::Time::FromUnixMillis(1740816930042);  // 2025-03-01T08:15:30.042Z

Vault NamedVault(const char* id) { return Vault{VaultID(id), id, std::string("/vaults/") + id}; }

// Builds a line as the log stores it, with the newline and without the optional time taken. Values
// are pasted in unescaped, so they must hold no quotes or backslashes.
std::string Line(const char* id, const char* card, const char* at, int rating) {
  return std::string("{\"v\":1,\"id\":\"") + id + "\",\"card\":\"" + card + "\",\"template\":\"Front\",\"at\":\"" + at +
         "\",\"rating\":" + std::to_string(rating) + "}\n";
}

// The order of the members matters: stores takes its path from tree, and log refers to stores and
// entropy, so each has to be declared after what it uses.
class LogTest : public ::testing::Test {
 protected:
  base::Context ctx = base::Context::Background();
  base::testing::TempTree tree;
  FolderLogStores stores{tree.Path("store")};
  CountingEntropy entropy;
  base::testing::FakeClock clock{kStart};
  Vault vault = NamedVault("v1");
  Log log{stores, &entropy};
};

// Compares the exact bytes, so a change in field order, time format or line ending fails here. The
// id is spliced in from the returned answer, which also shows that the caller gets the id that was
// written; kGood appears as 3 and the 1500 milliseconds as ms.
TEST_F(LogTest, AnswersWriteTheGoldenLine) {
  auto run = log.Open(ctx, kStart, vault);
  ASSERT_TRUE(run) << run.error().Message();
  auto answer = Record{&clock, &entropy}.Answer(ctx, **run, CardID{"k3m9x2p7qa", "Front"}, Rating::kGood,
                                                milliseconds(1500));
  ASSERT_TRUE(answer) << answer.error().Message();
  // Binary mode keeps the newline as it was written on platforms that would translate it.
  std::ifstream in(stores.FileOf("v1", (*run)->GetName()), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "{\"v\":1,\"id\":\"" + answer->ID +
                       "\",\"card\":\"k3m9x2p7qa\",\"template\":\"Front\",\"at\":\"2025-03-01T08:15:30.042Z\","
                       "\"rating\":3,\"ms\":1500}\n");
  EXPECT_TRUE(shared::note::ulid::Valid(answer->ID));
  EXPECT_TRUE(shared::note::ulid::Valid((*run)->GetName()));
  // No file until the first line.
  auto second = log.Open(ctx, kStart, vault);
  ASSERT_TRUE(second);
  EXPECT_FALSE(std::filesystem::exists(stores.FileOf("v1", (*second)->GetName())));
}

// Nothing has been stored for the vault yet, so listing it has to give an empty list rather than
// an error, and the history has to work without answers.
TEST_F(LogTest, AnEmptyStoreIsAnEmptyLog) {
  auto read = log.Read(ctx, vault);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->answers().empty());
  EXPECT_TRUE(read->files().empty());
  EXPECT_EQ(read->skipped(), 0);
  EXPECT_TRUE(read->GetHistory().empty());
}

TEST_F(LogTest, ATornLastLineIsSkippedAndTheRestRead) {
  auto run = log.Open(ctx, kStart, vault);
  ASSERT_TRUE(run);
  const Record record{&clock, &entropy};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(record.Answer(ctx, **run, CardID{"card" + std::to_string(i), "Front"}, Rating::kGood, milliseconds(0)));
  }
  const auto path = stores.FileOf("v1", (*run)->GetName());
  const auto size = std::filesystem::file_size(path);
  // Ten bytes take away the newline and the end of the JSON object, so the third line no longer
  // parses: of three answers two are read and one is skipped.
  std::filesystem::resize_file(path, size - 10);  // cut inside the last line
  auto read = log.Read(ctx, vault);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->answers().size(), 2u);
  EXPECT_EQ(read->skipped(), 1);
  ASSERT_EQ(read->files().size(), 1u);
  // The size covers all bytes read, the torn tail included.
  EXPECT_EQ(read->files()[0].Size, static_cast<int64_t>(size - 10));
}

TEST_F(LogTest, AHeldOrRefusedFileCountsOneAndTheOthersAreRead) {
  std::filesystem::create_directories(tree.Path("store/v1"));
  // Each file holds one good line, so whatever is missing from the result is due to the faults set
  // below and not to the contents.
  for (const char* run : {"01JNAAAAAAAAAAAAAAAAAAAAAA", "01JNBBBBBBBBBBBBBBBBBBBBBB", "01JNCCCCCCCCCCCCCCCCCCCCCC"}) {
    std::ofstream(stores.FileOf("v1", run)) << Line(run, "c1", "2025-03-01T08:00:00Z", 3);
  }
  stores.faults().Held.insert("01JNBBBBBBBBBBBBBBBBBBBBBB");
  stores.faults().Refused.insert("01JNCCCCCCCCCCCCCCCCCCCCCC");
  auto read = log.Read(ctx, vault);
  ASSERT_TRUE(read);
  // The held and the refused file count one each, and neither appears among the files; only the
  // first run gives an answer.
  EXPECT_EQ(read->skipped(), 2);
  ASSERT_EQ(read->files().size(), 1u);
  EXPECT_EQ(read->files()[0].Run, "01JNAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(read->answers().size(), 1u);
}

TEST_F(LogTest, StoreFailuresOfListingAndReadingFailTheRead) {
  MemoryLogStores memory;
  memory.Put("v1", "01JNAAAAAAAAAAAAAAAAAAAAAA", Line("a", "c1", "2025-03-01T08:00:00Z", 3));
  memory.RemoveOnRead("01JNAAAAAAAAAAAAAAAAAAAAAA");
  // Entropy stays null here, which is enough for a log that only reads and makes no ids.
  auto gone = Log{memory}.Read(ctx, vault);
  ASSERT_TRUE(gone);  // listed, then removed: left out without a trace
  EXPECT_EQ(gone->skipped(), 0);
  EXPECT_TRUE(gone->files().empty());
  // A listing that fails leaves nothing to read from, so unlike a single held file it fails the
  // whole read, with the store's message unchanged.
  memory.faults().List = base::NewError("the store is not there");
  auto failed = Log{memory}.Read(ctx, vault);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "the store is not there");
}

TEST_F(LogTest, RunsAreReadOldestFirstWhateverTheStoreOrder) {
  MemoryLogStores memory;
  // Without the sort in GetLogFiles and Read the newest run would come first and the checks on
  // names and cards would fail.
  memory.faults().ListReversed = true;
  const Log mlog{memory, &entropy};
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // The runs open a day apart, so time alone orders their names, whatever the random parts are.
    const base::Time at = kStart.Add(std::chrono::hours(24 * i));
    auto run = mlog.Open(ctx, at, vault);
    ASSERT_TRUE(run);
    names.push_back((*run)->GetName());
    base::testing::FakeClock c{at};
    const Record record{&c, &entropy};
    ASSERT_TRUE(record.Answer(ctx, **run, CardID{"c" + std::to_string(i), "Front"}, Rating::kGood, milliseconds(0)));
  }
  auto files = mlog.GetLogFiles(ctx, vault);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*files)[i].Run, names[i]);
  auto read = mlog.Read(ctx, vault);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->answers().size(), 3u);
  // Looks at the answers as read, not at the history, so the order seen here comes from the files
  // alone.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(read->answers()[i].ReviewCard.Card, "c" + std::to_string(i));

  // The run names carry the time their sessions opened, as another ULID library reads it.
  std::string command = "node '" + std::string(QUORL_SOURCE_DIR) +
                        "/plugins/views-flashcards-studio/backend/usecase/flashcards/testdata/ulid_time.cjs' '" +
                        QUORL_SOURCE_DIR + "/third_party/fsrs-node/node_modules'";
  // The checks above have already run, so skipping gives up only the comparison with the other
  // library.
  if (!std::filesystem::exists(std::string(QUORL_SOURCE_DIR) + "/third_party/fsrs-node/node_modules/ulid")) {
    GTEST_SKIP() << "third_party/fsrs-node is missing: run scripts/setup";
  }
  // The names go to the shell unquoted, which works because a ULID consists of digits and letters.
  for (const auto& n : names) command += " " + n;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
  // pclose gives the command's exit status, so a script that failed is reported here with its
  // output before the times are compared.
  ASSERT_EQ(pclose(pipe), 0) << out;
  std::string expected;
  // A day is 86,400,000 milliseconds, so the second run is expected at 1740816930042 + 86400000 =
  // 1740903330042.
  for (int i = 0; i < 3; ++i) expected += std::to_string(kStart.UnixMillis() + int64_t{86'400'000} * i) + "\n";
  EXPECT_EQ(out, expected);
}

TEST_F(LogTest, HistoryDropsUndoneAnswersWhereverTheUndoStands) {
  std::filesystem::create_directories(tree.Path("store/v1"));
  // The undo stands before the answer it names and carries an earlier time, 07:00 against 08:05,
  // so neither place nor time may decide whether it counts.
  std::ofstream(stores.FileOf("v1", "01JNAAAAAAAAAAAAAAAAAAAAAA"))
      << "{\"v\":1,\"id\":\"u1\",\"at\":\"2025-03-01T07:00:00Z\",\"undo\":\"a2\"}\n"
      << Line("a1", "c1", "2025-03-01T08:00:00Z", 3) << Line("a2", "c1", "2025-03-01T08:05:00Z", 1)
      << Line("a3", "c2", "2025-03-01T07:30:00Z", 4);
  auto read = log.Read(ctx, vault);
  ASSERT_TRUE(read);
  // All four lines are kept as answers, the undo among them. The history drops u1 and a2, and the
  // remaining two are ordered by time: a3 at 07:30 comes before a1 at 08:00, although a1 stands
  // first in the file.
  EXPECT_EQ(read->answers().size(), 4u);
  const review::History& h = read->GetHistory();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].ID, "a3");
  EXPECT_EQ(h[1].ID, "a1");
  EXPECT_EQ(&read->GetHistory(), &h);  // computed once
}

TEST_F(LogTest, RecordRefusesBeforeLookingFurther) {
  MemoryLogStores memory;
  // Built directly instead of through a registry, so the run has a fixed name under which the
  // store can be checked at the end.
  LogWriter run(*memory.Open(vault), "01JNAAAAAAAAAAAAAAAAAAAAAA");
  // Neither a card nor a clock: the rating is refused first.
  const Record bare{nullptr, nullptr};
  // The numbers just below and just above the four ratings.
  for (int rating : {0, 5}) {
    auto r = bare.Answer(ctx, run, CardID{}, static_cast<Rating>(rating), milliseconds(0));
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrNotARating()));
    EXPECT_EQ(r.error().Message(), "not one of the four ratings: " + std::to_string(rating));
  }
  // From here each call supplies what the one before lacked, so the next check in the order
  // answers: card and template, then clock, then entropy.
  auto no_template = bare.Answer(ctx, run, CardID{"c1", ""}, Rating::kGood, milliseconds(0));
  ASSERT_FALSE(no_template);
  EXPECT_EQ(no_template.error().Message(), "an answer requires a card and a review card");
  auto no_clock = bare.Answer(ctx, run, CardID{"c1", "Front"}, Rating::kGood, milliseconds(0));
  ASSERT_FALSE(no_clock);
  EXPECT_TRUE(base::Is(no_clock.error(), ErrNoClock()));
  auto no_entropy = Record{&clock, nullptr}.Answer(ctx, run, CardID{"c1", "Front"}, Rating::kGood, milliseconds(0));
  ASSERT_FALSE(no_entropy);
  EXPECT_TRUE(base::Is(no_entropy.error(), shared::note::ulid::ErrNoEntropy()));
  auto unnamed = Record{&clock, &entropy}.TakeBack(ctx, run, "");
  ASSERT_FALSE(unnamed);
  EXPECT_TRUE(base::Is(unnamed.error(), ErrNoAnswerNamed()));
  // None of the refusals above may have reached the store.
  EXPECT_EQ(memory.Bytes("v1", "01JNAAAAAAAAAAAAAAAAAAAAAA"), "");
}

TEST_F(LogTest, TakingBackAnUnknownIdIsWrittenAndChangesNothing) {
  RunRegistry runs;
  auto run = runs.Open(ctx, stores, &entropy, vault, kStart);
  ASSERT_TRUE(run);
  auto kept = runs.RecordAnswer(ctx, &clock, &entropy, "v1", (*run)->GetName(), "c1", "Front", Rating::kGood,
                                milliseconds(900));
  ASSERT_TRUE(kept);
  // The id has the form of a ULID but belongs to no answer in the log.
  ASSERT_TRUE(runs.UndoAnswer(ctx, &clock, &entropy, "v1", (*run)->GetName(), "01JNZZZZZZZZZZZZZZZZZZZZZZ"));
  auto read = log.Read(ctx, vault);
  ASSERT_TRUE(read);
  // Both lines are read, but the undo finds nothing to cancel, so the history still holds the one
  // answer. Undoing that answer by its real id below empties it.
  EXPECT_EQ(read->answers().size(), 2u);
  ASSERT_EQ(read->GetHistory().size(), 1u);
  EXPECT_EQ(read->GetHistory()[0].ID, kept->ID);
  ASSERT_TRUE(runs.UndoAnswer(ctx, &clock, &entropy, "v1", (*run)->GetName(), kept->ID));
  auto after = log.Read(ctx, vault);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->GetHistory().empty());
}

TEST_F(LogTest, AStoreFailureStopsTheRunForGood) {
  RunRegistry runs;
  auto run = runs.Open(ctx, stores, &entropy, vault, kStart);
  ASSERT_TRUE(run);
  const std::string name = (*run)->GetName();
  ASSERT_TRUE(runs.RecordAnswer(ctx, &clock, &entropy, "v1", name, "c1", "Front", Rating::kGood, milliseconds(0)));
  const base::Error disk = base::NewError("the disk is full");
  stores.faults().Append = disk;
  auto first = runs.RecordAnswer(ctx, &clock, &entropy, "v1", name, "c2", "Front", Rating::kGood, milliseconds(0));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "run " + name + " took no more answers: the disk is full");
  EXPECT_TRUE(base::Is(first.error(), disk));
  // With the store mended, a further failure can only come from the error the writer kept.
  stores.faults().Append = base::Error();  // the store works again
  auto later = runs.RecordAnswer(ctx, &clock, &entropy, "v1", name, "c3", "Front", Rating::kGood, milliseconds(0));
  ASSERT_FALSE(later);
  // The same text again shows that the kept error is returned as it is and not wrapped a second
  // time.
  EXPECT_EQ(later.error().Message(), first.error().Message());
  // Undo lines go through the same Append, so a stopped run refuses them too.
  EXPECT_FALSE(runs.UndoAnswer(ctx, &clock, &entropy, "v1", name, "x"));
  // A new session's run takes answers.
  auto next = runs.Open(ctx, stores, &entropy, vault, kStart);
  ASSERT_TRUE(next);
  EXPECT_TRUE(runs.RecordAnswer(ctx, &clock, &entropy, "v1", (*next)->GetName(), "c4", "Front", Rating::kGood,
                                milliseconds(0)));
  auto read = log.Read(ctx, vault);
  ASSERT_TRUE(read);
  // These are c1 from the stopped run and c4 from the new one; c2 and c3 left no line behind.
  EXPECT_EQ(read->answers().size(), 2u);
}

TEST_F(LogTest, ASecondSessionClosesTheFirstOfItsVaultOnly) {
  RunRegistry runs;
  auto first = runs.Open(ctx, stores, &entropy, vault, kStart);
  auto other = runs.Open(ctx, stores, &entropy, NamedVault("v2"), kStart);
  // All three runs open at the same time, so only the random part of the ULID tells their names
  // apart. This one takes the place of the first in its vault and leaves the run of v2 alone.
  auto second = runs.Open(ctx, stores, &entropy, vault, kStart);
  ASSERT_TRUE(first && other && second);
  auto refused = runs.RecordAnswer(ctx, &clock, &entropy, "v1", (*first)->GetName(), "c1", "Front", Rating::kGood,
                                   milliseconds(0));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrNoRun()));
  EXPECT_EQ(refused.error().Message(), "no run of that name is open: " + (*first)->GetName());
  EXPECT_TRUE(runs.RecordAnswer(ctx, &clock, &entropy, "v2", (*other)->GetName(), "c1", "Front", Rating::kGood,
                                milliseconds(0)));
  EXPECT_TRUE(runs.RecordAnswer(ctx, &clock, &entropy, "v1", (*second)->GetName(), "c1", "Front", Rating::kGood,
                                milliseconds(0)));
  // A name that is no open run never reaches the store as a file name.
  EXPECT_FALSE(runs.RecordAnswer(ctx, &clock, &entropy, "v1", "../../etc/passwd", "c1", "Front", Rating::kGood,
                                 milliseconds(0)));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("etc")));
}

// Two appenders on one run: every line whole, and a stop seen by both.
TEST_F(LogTest, ConcurrentAppendsKeepLinesWhole) {
  MemoryLogStores memory;
  RunRegistry runs;
  auto run = runs.Open(ctx, memory, &entropy, vault, kStart);
  ASSERT_TRUE(run);
  const std::string name = (*run)->GetName();
  // The results are not checked in the threads; an append that failed would show in the count of
  // lines at the end.
  auto appender = [&](const char* card) {
    for (int i = 0; i < 200; ++i) {
      (void)runs.RecordAnswer(ctx, &clock, &entropy, "v1", name, card, "Front", Rating::kHard, milliseconds(i));
    }
  };
  std::thread a(appender, "aaaaaaaaaa"), b(appender, "bbbbbbbbbb");
  // Both threads have to be done before the bytes are read, and before the locals they refer to go
  // away.
  a.join();
  b.join();
  const review::LogRead read = review::Read(memory.Bytes("v1", name));
  // Two threads with 200 answers each make 400 lines. Writes that ran into each other would lower
  // this count or show up as bad lines.
  EXPECT_EQ(read.Answers.size(), 400u);
  EXPECT_EQ(read.Bad, 0);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::flashcards
