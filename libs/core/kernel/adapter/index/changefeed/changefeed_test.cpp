#include "core/kernel/adapter/index/changefeed/changefeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/open.h"

namespace quorl::core::kernel::adapter::index::changefeed {
namespace {

using domain::filechange::Cursor;
using domain::filechange::Head;

const base::Context kCtx = base::Context::Background();
const std::vector<std::string> kAllEvents = {"file.added", "file.changed", "file.moved", "file.removed",
                                             "note.frontmatterChanged"};
constexpr int64_t kDayNs = 86'400'000'000'000;

struct FileState {
  int64_t size = 1;
  int64_t modified = 1;
  std::string hash;
  std::optional<std::string> type;  // a note of this type; none: not a note
  std::optional<int64_t> id;        // a row number to store the source under
};

class ChangeFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reopen();
    Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1'), (2, 'V2')");
  }
  void TearDown() override { ASSERT_TRUE(db_->Close()); }

  void Reopen() {
    if (db_) {
      ASSERT_TRUE(db_->Close());
    }
    auto db = Open(kCtx, tree_.Path("index.db").string());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *db;
  }

  void Exec(const std::string& sql) {
    auto done = db_->write().ExecContext(kCtx, sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }

  void InWrite(const std::function<base::Result<void>(sqlwrite::Transaction&)>& fn) {
    auto done = sqlwrite::InTransaction(kCtx, db_->write(), fn);
    ASSERT_TRUE(done) << done.error().Message();
  }

  // Stores the source at path as a writer would, recording the change.
  void Save(const std::string& path, const FileState& f, int64_t vault = 1) {
    InWrite([&](sqlwrite::Transaction& tx) { return SaveIn(tx, path, f, vault); });
  }

  // The same inside the caller's transaction, numbered through numbers when
  // given.
  static base::Result<void> SaveIn(sqlwrite::Transaction& tx, const std::string& path, const FileState& f,
                                   int64_t vault = 1, Numbers* numbers = nullptr) {
    QUORL_ASSIGN_OR_RETURN(State before, ReadState(kCtx, tx, vault, path));
    QUORL_RETURN_IF_ERROR(tx.ExecContext(
        kCtx,
        "INSERT INTO sources (id, vault_id, path, kind, size, modified_at, content_hash) "
        "VALUES (?, ?, ?, ?, ?, ?, nullif(?, '')) ON CONFLICT (vault_id, path) DO UPDATE SET "
        "size = excluded.size, modified_at = excluded.modified_at, content_hash = excluded.content_hash",
        {f.id, vault, path, f.type ? "note" : "pdf", f.size, f.modified, f.hash}));
    int64_t id = 0;
    QUORL_RETURN_IF_ERROR(
        tx.QueryRowContext(kCtx, "SELECT id FROM sources WHERE vault_id = ? AND path = ?", {vault, path}).Scan(id));
    if (f.type) {
      QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx,
                                           "INSERT INTO notes (source_id, vault_id, folded_name, title, type) "
                                           "VALUES (?, ?, ?, ?, ?) ON CONFLICT (source_id) DO UPDATE SET type = excluded.type",
                                           {id, vault, path, path, *f.type}));
    }
    return RecordSaved(kCtx, tx, vault, path, before, numbers);
  }

  void Remove(const std::string& path, int64_t vault = 1) {
    InWrite([&](sqlwrite::Transaction& tx) -> base::Result<void> {
      int64_t id = 0;
      QUORL_RETURN_IF_ERROR(
          tx.QueryRowContext(kCtx, "SELECT id FROM sources WHERE vault_id = ? AND path = ?", {vault, path}).Scan(id));
      QUORL_RETURN_IF_ERROR(RecordRemoved(kCtx, tx, vault, id));
      QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, "DELETE FROM sources WHERE id = ?", {id}));
      return base::Ok();
    });
  }

  // The changes after since, one line each: "seq event path [types]".
  std::vector<std::string> List(int64_t since = 0, const std::vector<std::string>& events = kAllEvents,
                                int limit = 100) {
    Feed feed(db_->read());
    auto changes = feed.ListFileChanges(kCtx, VaultID("V1"), events, since, 1'000'000, limit);
    EXPECT_TRUE(changes) << changes.error().Message();
    std::vector<std::string> lines;
    for (const auto& c : changes.value_or(std::vector<domain::filechange::Change>{})) {
      std::string types;
      for (const auto& t : c.NoteTypes) types += (types.empty() ? "" : " ") + t.str();
      lines.push_back(std::to_string(c.Seq) + " " + c.Event + " " + c.Path + " [" + types + "]");
    }
    return lines;
  }

  Head GetHead(const char* vault = "V1") {
    auto head = Feed(db_->read()).GetHead(kCtx, VaultID(vault));
    EXPECT_TRUE(head) << head.error().Message();
    return head.value_or(Head{});
  }

  base::testing::TempTree tree_;
  std::shared_ptr<DB> db_;
};

TEST_F(ChangeFeedTest, RecordedChangesAsFollowersSeeThem) {
  using Lines = std::vector<std::string>;
  struct Step {
    std::string name;
    std::function<void()> act;
    Lines want;  // the whole feed, listed from the start
  };
  const Step steps[] = {
      {"a new note is added", [&] { Save("a.md", {.size = 10, .modified = 100, .type = "note"}); },
       {"1 file.added a.md [note]"}},
      {"saving it unchanged records nothing", [&] { Save("a.md", {.size = 10, .modified = 100, .type = "note"}); },
       {"1 file.added a.md [note]"}},
      {"a change of size is recorded", [&] { Save("a.md", {.size = 11, .modified = 100, .type = "note"}); },
       {"1 file.added a.md [note]", "2 file.changed a.md [note]"}},
      {"a later change moves the one entry to a new number",
       [&] { Save("a.md", {.size = 11, .modified = 200, .type = "note"}); },
       {"1 file.added a.md [note]", "3 file.changed a.md [note]"}},
      {"one hash unknown: same stat is no change",
       [&] { Save("a.md", {.size = 11, .modified = 200, .hash = "h1", .type = "note"}); },
       {"1 file.added a.md [note]", "3 file.changed a.md [note]"}},
      {"both hashes known and different: a change",
       [&] { Save("a.md", {.size = 11, .modified = 200, .hash = "h2", .type = "note"}); },
       {"1 file.added a.md [note]", "4 file.changed a.md [note]"}},
      {"a change of type is marked under the old type and the new",
       [&] { Save("a.md", {.size = 11, .modified = 300, .hash = "h2", .type = "book"}); },
       {"1 file.added a.md [note]", "5 file.changed a.md [note book]"}},
      {"a file that is no note has no type", [&] { Save("b.pdf", {.size = 5, .modified = 5}); },
       {"1 file.added a.md [note]", "5 file.changed a.md [note book]", "6 file.added b.pdf []"}},
      {"a removal replaces every other entry and keeps every type",
       [&] { Remove("a.md"); },
       {"6 file.added b.pdf []", "7 file.removed a.md [book note]"}},
      {"a removal keeps its path when its source number is given to another file",
       [&] { Save("c.md", {.size = 1, .modified = 1, .type = "note", .id = 1}); },
       {"6 file.added b.pdf []", "7 file.removed a.md [book note]", "8 file.added c.md [note]"}},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(List(), step.want) << step.name;
  }
  // A follower after the last type change sees the removal with the final
  // type only.
  EXPECT_EQ(List(5), (Lines{"6 file.added b.pdf []", "7 file.removed a.md [book]", "8 file.added c.md [note]"}));
  EXPECT_EQ(List(0, {"file.removed"}), (Lines{"7 file.removed a.md [book note]"}));
  EXPECT_EQ(List(0, {"file.renamed"}), Lines{});
  EXPECT_EQ(List(0, {}), Lines{});
  // N + 1 asked with N waiting gives N.
  EXPECT_EQ(List(5, kAllEvents, 4).size(), 3u);
  EXPECT_EQ(List(5, kAllEvents, 2).size(), 2u);
  EXPECT_EQ(GetHead().Cursor.Seq, 8);

  auto files = Feed(db_->read()).ListChangedFiles(kCtx, VaultID("V1"), 5, 8);
  ASSERT_TRUE(files);
  std::vector<std::string> pairs;
  for (const auto& f : *files) pairs.push_back(f.Path + ":" + f.NoteType.str());
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::string>{"a.md:book", "b.pdf:", "c.md:note"}));
}

TEST_F(ChangeFeedTest, NumbersOfOneTransactionFollowOnAndReachTheFeed) {
  using Lines = std::vector<std::string>;
  Save("a.md", {.type = "note"});
  // Three entries numbered together, one of them a second event of a source.
  InWrite([&](sqlwrite::Transaction& tx) -> base::Result<void> {
    Numbers numbers(1);
    QUORL_RETURN_IF_ERROR(SaveIn(tx, "b.md", {.type = "note"}, 1, &numbers));
    QUORL_RETURN_IF_ERROR(SaveIn(tx, "c.md", {.type = "note"}, 1, &numbers));
    QUORL_ASSIGN_OR_RETURN(State b, ReadState(kCtx, tx, 1, "b.md"));
    QUORL_RETURN_IF_ERROR(
        Record(kCtx, tx, 1, b.ID, domain::filechange::kNoteFrontmatterChanged, NoteType(), "{}", &numbers));
    return numbers.Store(kCtx, tx);
  });
  EXPECT_EQ(GetHead().Cursor.Seq, 4);
  // Numbering one by one goes on from there.
  Save("a.md", {.size = 2, .type = "note"});
  EXPECT_EQ(List(1), (Lines{"2 file.added b.md [note]", "3 file.added c.md [note]",
                           "4 note.frontmatterChanged b.md [note]", "5 file.changed a.md [note]"}));

  // A vault without a feed gets one at its first number; a single number is
  // in the index as soon as it is handed out.
  InWrite([&](sqlwrite::Transaction& tx) -> base::Result<void> {
    Numbers numbers(2);
    QUORL_RETURN_IF_ERROR(SaveIn(tx, "x.md", {.type = "note"}, 2, &numbers));
    return numbers.Store(kCtx, tx);
  });
  EXPECT_EQ(GetHead("V2").Cursor.Seq, 1);

  // Numbers handed out in a transaction that fails are taken back with it.
  auto failed = sqlwrite::InTransaction(kCtx, db_->write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    Numbers numbers(1);
    QUORL_RETURN_IF_ERROR(SaveIn(tx, "d.md", {.type = "note"}, 1, &numbers));
    QUORL_RETURN_IF_ERROR(SaveIn(tx, "e.md", {.type = "note"}, 1, &numbers));
    QUORL_RETURN_IF_ERROR(numbers.Store(kCtx, tx));
    return base::Fail(base::NewError("stop"));
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(GetHead().Cursor.Seq, 5);
  Save("d.md", {.type = "note"});
  EXPECT_EQ(List(5), Lines{"6 file.added d.md [note]"});
}

TEST_F(ChangeFeedTest, MovedAndFrontmatterEntriesGoWithTheRemoval) {
  Save("a.md", {.type = "note"});
  InWrite([&](sqlwrite::Transaction& tx) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(Record(kCtx, tx, 1, 1, domain::filechange::kFileMoved, NoteType(), "{}"));
    return Record(kCtx, tx, 1, 1, domain::filechange::kNoteFrontmatterChanged, NoteType(), "{}");
  });
  EXPECT_EQ(List(), (std::vector<std::string>{"1 file.added a.md [note]", "2 file.moved a.md [note]",
                                              "3 note.frontmatterChanged a.md [note]"}));
  Remove("a.md");
  EXPECT_EQ(List(), (std::vector<std::string>{"4 file.removed a.md [note]"}));
}

// The entry of a note just added, written from what its writer knows, is
// the one Record stores after reading the rows back: vault 1 records
// through Record, vault 2 through RecordNew, for types that JSON must
// escape too and for an event recorded twice.
TEST_F(ChangeFeedTest, AnEntryOfANewNoteIsTheOneRecordStores) {
  const std::string types[] = {"note", "book \"one\" \\ é\n", ""};
  InWrite([&](sqlwrite::Transaction& tx) -> base::Result<void> {
    for (int64_t vault : {1, 2}) {
      Numbers numbers(vault);
      for (size_t i = 0; i < std::size(types); ++i) {
        const std::string path = "n" + std::to_string(i) + ".md";
        const int64_t id = vault * 100 + static_cast<int64_t>(i);
        QUORL_RETURN_IF_ERROR(tx.ExecContext(
            kCtx, "INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (?, ?, ?, 'note', 1, 1)",
            {id, vault, path}));
        QUORL_RETURN_IF_ERROR(tx.ExecContext(
            kCtx, "INSERT INTO notes (source_id, vault_id, folded_name, title, type) VALUES (?, ?, ?, ?, ?)",
            {id, vault, path, path, types[i]}));
        for (const char* event : {domain::filechange::kFileAdded, domain::filechange::kNoteFrontmatterChanged,
                                  domain::filechange::kFileAdded}) {
          QUORL_RETURN_IF_ERROR(vault == 1 ? Record(kCtx, tx, vault, id, event, NoteType(), "{}", &numbers)
                                           : RecordNew(kCtx, tx, vault, id, event, path, types[i], &numbers));
        }
      }
      QUORL_RETURN_IF_ERROR(numbers.Store(kCtx, tx));
    }
    return base::Ok();
  });
  auto entries = [&](int64_t vault) {
    std::vector<std::string> out;
    auto rows = db_->read().QueryContext(
        kCtx, "SELECT json_array(source_id % 100, event, seq, path, note_types) FROM file_changes "
              "WHERE vault_id = ? ORDER BY seq",
        {vault});
    EXPECT_TRUE(rows) << rows.error().Message();
    if (!rows) return out;
    while (rows->Next()) {
      std::string row;
      EXPECT_TRUE(rows->Scan(row));
      out.push_back(row);
    }
    return out;
  };
  const auto want = entries(1);
  ASSERT_EQ(want.size(), 6u);
  EXPECT_EQ(entries(2), want);
}

TEST_F(ChangeFeedTest, HeadsAndResets) {
  // No feed yet: a zero head, against which every cursor is reset.
  EXPECT_EQ(GetHead(), Head{});
  Save("a.md", {.type = "note"});
  Save("b.md", {.type = "note"}, 2);
  const Head head = GetHead();
  const Head other = GetHead("V2");
  EXPECT_EQ(head.Cursor.FeedID.size(), 32u);
  EXPECT_NE(head.Cursor.FeedID, other.Cursor.FeedID);
  EXPECT_EQ(head.Cursor.Seq, 1);

  EXPECT_TRUE(head.IsReset(Cursor{other.Cursor.FeedID, 1}));
  EXPECT_TRUE(head.IsReset(Cursor{"", 0}));
  EXPECT_FALSE(head.IsReset(Cursor{head.Cursor.FeedID, 0}));

  // Opening a feed again keeps its identity.
  InWrite([&](sqlwrite::Transaction& tx) { return OpenFeed(kCtx, tx, 1); });
  EXPECT_EQ(GetHead().Cursor.FeedID, head.Cursor.FeedID);
}

TEST_F(ChangeFeedTest, OpeningTrimsRemovalsOlderThanTheAge) {
  for (const char* path : {"old.md", "recent.md", "kept.md"}) Save(path, {.type = "note"});
  Remove("old.md");     // 4
  Remove("recent.md");  // 5
  const auto set_age = [&](const char* path, int64_t days) {
    Exec("UPDATE file_changes SET change_time = CAST(unixepoch('subsec') * 1000000000 AS INTEGER) - " +
         std::to_string(days * kDayNs) + " WHERE path = '" + path + "' AND event = 'file.removed'");
  };
  set_age("old.md", 184);
  set_age("recent.md", 182);
  Reopen();
  EXPECT_EQ(List(), (std::vector<std::string>{"3 file.added kept.md [note]", "5 file.removed recent.md [note]"}));
  const Head head = GetHead();
  EXPECT_EQ(head.TrimmedSeq, 4);
  EXPECT_TRUE(head.IsReset(Cursor{head.Cursor.FeedID, 3}));
  EXPECT_FALSE(head.IsReset(Cursor{head.Cursor.FeedID, 4}));
  EXPECT_FALSE(head.IsReset(Cursor{head.Cursor.FeedID, 5}));
}

TEST_F(ChangeFeedTest, RecordingForASourceWithoutARowStoresNothing) {
  InWrite([&](sqlwrite::Transaction& tx) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(State state, ReadState(kCtx, tx, 1, "missing.md"));
    EXPECT_FALSE(state.IsFound);
    // Nothing stored there, so nothing to record.
    QUORL_RETURN_IF_ERROR(RecordSaved(kCtx, tx, 1, "missing.md", state));
    return Record(kCtx, tx, 1, 42, domain::filechange::kFileMoved, NoteType(), "{}");
  });
  EXPECT_TRUE(List().empty());
  // The number was taken all the same.
  EXPECT_EQ(GetHead().Cursor.Seq, 1);
}

TEST_F(ChangeFeedTest, FailedRecordingFailsTheTransactionWithItsContext) {
  Save("a.md", {.type = "note"});
  Exec("DROP TABLE file_changes");
  auto done = sqlwrite::InTransaction(kCtx, db_->write(), [&](sqlwrite::Transaction& tx) {
    return RecordRemoved(kCtx, tx, 1, 1);
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "read note type history of source 1: no such table: file_changes");
}

TEST(ChangesTest, PublishCallsTheWatchersInTheOrderTheyBegan) {
  auto changes = std::make_shared<Changes>();
  std::vector<std::string> calls;
  auto all_1 = changes->WatchAll([&] { calls.push_back("all 1"); });
  auto none = changes->WatchAll(nullptr);
  EXPECT_FALSE(none);
  auto all_2 = changes->WatchAll([&] { calls.push_back("all 2"); });
  base::Listening stop_a;
  stop_a = changes->Watch(VaultID("A"), [&] {
    calls.push_back("watch A");
    stop_a.Stop();  // ending a watch from inside it is allowed
  });
  auto stop_b = changes->Watch(VaultID("B"), [&] { calls.push_back("watch B"); });

  changes->Publish(VaultID("C"));
  EXPECT_EQ(calls, (std::vector<std::string>{"all 1", "all 2"}));
  calls.clear();
  changes->Publish(VaultID("A"));
  EXPECT_EQ(calls, (std::vector<std::string>{"all 1", "all 2", "watch A"}));
  calls.clear();
  changes->Publish(VaultID("A"));
  EXPECT_EQ(calls, (std::vector<std::string>{"all 1", "all 2"}));
  stop_b.Stop();
  stop_b.Stop();
  calls.clear();
  changes->Publish(VaultID("B"));
  EXPECT_EQ(calls, (std::vector<std::string>{"all 1", "all 2"}));
  all_1.Stop();
  calls.clear();
  changes->Publish(VaultID("B"));
  EXPECT_EQ(calls, (std::vector<std::string>{"all 2"}));
}

// A cache that answers reads through the index is emptied on the publishing
// thread itself: a publication that another publisher's thread hands on (its
// delivery still running) has emptied it by the time its Publish returns, so
// no watcher of it reads what the cache held before.
TEST(ChangesTest, TheStalePartIsEmptiedBeforePublishReturns) {
  struct Count final : Stale {
    std::atomic<int> emptied{0};
    void Invalidate() override { emptied.fetch_add(1); }
  };
  auto stale = std::make_shared<Count>();
  auto changes = std::make_shared<Changes>(stale);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  auto watch = changes->WatchAll([&] {
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  });
  std::thread one([&] { changes->Publish(VaultID("A")); });
  entered.get_future().wait();
  changes->Publish(VaultID("B"));
  EXPECT_EQ(stale->emptied.load(), 2);
  release.set_value();
  one.join();
  EXPECT_EQ(stale->emptied.load(), 2);
}

// What a watcher's function reaches, owned apart from the watch so that the
// test can free it the moment the watch is gone: a late call would touch
// freed memory, which the sanitizers report.
struct Heard {
  std::atomic<int> calls{0};
};

// A watch ended while its function runs on the publishing thread: ending it
// waits for that call, and once it has ended no publication reaches the
// function again, from any of several publishing threads.
TEST(ChangesTest, AWatchEndedDuringADeliveryIsNeverCalledAgain) {
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "every vault" : "one vault");
    auto changes = std::make_shared<Changes>();
    auto heard = std::make_unique<Heard>();
    std::atomic<bool> ended{false};
    std::atomic<bool> late{false};
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    auto report = [&, h = heard.get()] {
      if (ended) late = true;
      if (h->calls.fetch_add(1) == 0) {
        // The first call holds on until the test has begun to end the watch.
        std::unique_lock lock(mu);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      }
    };
    base::Listening watch = all ? changes->WatchAll(report) : changes->Watch(VaultID("A"), report);

    std::atomic<bool> stop_publishing{false};
    std::vector<std::thread> publishers;
    for (int i = 0; i < 4; ++i) {
      publishers.emplace_back([&] {
        while (!stop_publishing) changes->Publish(VaultID("A"));
      });
    }
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return inside; });
    }
    std::thread ender([&] {
      watch.Stop();
      ended = true;
      heard.reset();
    });
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    ender.join();
    // Publications go on after the watch and what it reached are gone.
    for (int i = 0; i < 1000; ++i) changes->Publish(VaultID("A"));
    stop_publishing = true;
    for (auto& publisher : publishers) publisher.join();
    EXPECT_FALSE(late);
  }
}

// Watches begun and ended on other threads while publications run: each
// ended watch's state is freed at once, and none is reached after.
TEST(ChangesTest, WatchesComingAndGoingDuringPublicationsNeverDangle) {
  auto changes = std::make_shared<Changes>();
  std::atomic<bool> stop_publishing{false};
  std::atomic<bool> late{false};
  std::thread publisher([&] {
    while (!stop_publishing) changes->Publish(VaultID("A"));
  });
  std::vector<std::thread> watchers;
  for (int t = 0; t < 4; ++t) {
    watchers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto heard = std::make_unique<Heard>();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto watch = changes->WatchAll([h = heard.get(), ended, &late] {
          if (*ended) late = true;
          ++h->calls;
        });
        watch.Stop();
        *ended = true;
        heard.reset();
      }
    });
  }
  for (auto& watcher : watchers) watcher.join();
  stop_publishing = true;
  publisher.join();
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::changefeed
