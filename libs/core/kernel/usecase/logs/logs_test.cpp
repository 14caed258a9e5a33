/*
 * Drives recording, watching and the error helper on a fake clock and a store held in memory, so
 * that neither a disk nor real time plays a part. Recording is judged by its two outputs, the
 * entries kept in memory and those handed to the store. Watches are read on the test's own thread:
 * entries are appended first and taken with Next afterwards, so no result depends on timing.
 */
#include "core/kernel/usecase/logs/logs.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "core/kernel/port/logs/testing/level.h"

namespace quorl::core::kernel::usecase::logs {
namespace {

class MemoryStore final : public Store, public History {
 public:
  // What is written never turns up in file: a test sets file by hand as the history that
  // ReadRecent gives back.
  std::vector<Entry> written;
  std::vector<Entry> file;
  base::Result<void> WriteEntry(const Entry& entry) override {
    written.push_back(entry);
    return base::Ok();
  }
  base::Result<std::vector<Entry>> ReadRecent(base::Time, int) override { return file; }
};

Entry At(base::Time time, std::string message, Level level = Level::kInfo) {
  Entry entry;
  entry.Time = time;
  entry.Level = level;
  entry.Message = std::move(message);
  return entry;
}

TEST(RecordTest, KeepsTheNewestThousandAndFiltersByLevel) {
  base::testing::FakeClock clock;
  auto entries = std::make_shared<Entries>();
  auto store = std::make_shared<MemoryStore>();
  port::logs::testing::KeptLevel level;
  // Record holds a pointer to the level, so a change through this reference applies to the very
  // next Execute.
  Level& minimum = level.level;
  Record record(entries, store, &level, clock);
  // 1001 entries are one more than the log keeps: "entry 0" falls out and "entry 1" becomes the
  // oldest. Their empty time is what makes Record stamp them.
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(record.Execute(At({}, "entry " + std::to_string(i))));
  auto kept = entries->List();
  ASSERT_EQ(kept.size(), 1000u);
  EXPECT_EQ(kept.front().Message, "entry 1");
  EXPECT_EQ(kept.front().Time, clock.Now()) << "stamped with the clock";
  EXPECT_EQ(kept.front().Source, "core");

  minimum = Level::kWarning;
  // An entry below the minimum is dropped from memory and store alike, yet the call succeeds:
  // filtering is no error.
  ASSERT_TRUE(record.Execute(At({}, "quiet", Level::kInfo)));
  EXPECT_EQ(entries->List().back().Message, "entry 1000") << "below the level: gone";
  EXPECT_EQ(store->written.back().Message, "entry 1000");
  // Debug lies below the minimum here, but the blank message still gives its error, so the message
  // is checked before the level can drop the entry.
  auto blank = record.Execute(At({}, "  ", Level::kDebug));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), domain::logs::ErrNoLogMessage());
  minimum = Level::kDebug;
  ASSERT_TRUE(record.Execute(At({}, "loud", Level::kDebug)));
  EXPECT_EQ(entries->List().back().Message, "loud");
}

TEST(WatchTest, StartsWithTheFileThenMemoryEachOnce) {
  const base::Time t0 = base::Time::FromUnixMillis(1'000'000);
  auto entries = std::make_shared<Entries>();
  auto store = std::make_shared<MemoryStore>();
  store->file = {At(t0, "old 1"), At(t0.Add(std::chrono::seconds(1)), "old 2"),
                 At(t0.Add(std::chrono::seconds(2)), "in both")};
  // Same time and message as the last entry of the file, so the merged first batch must hold it
  // once.
  entries->Append(At(t0.Add(std::chrono::seconds(2)), "in both"));
  entries->Append(At(t0.Add(std::chrono::seconds(3)), "new"));
  base::testing::FakeClock clock(t0);
  Watch watch(entries, store, clock);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto queue = watch.Execute(ctx);
  auto first = queue.Next(ctx).value().value();
  std::vector<std::string> messages;
  for (const auto& e : first) messages.push_back(e.Message);
  EXPECT_EQ(messages, (std::vector<std::string>{"old 1", "old 2", "in both", "new"}));

  entries->Append(At(t0.Add(std::chrono::seconds(4)), "later"));
  EXPECT_EQ(queue.Next(ctx).value().value().at(0).Message, "later");
  cancel();
  // This context never ends, so the empty answer comes from the end of the watch's own context.
  EXPECT_FALSE(queue.Next(base::Context::Background()).value());
  EXPECT_TRUE(queue.IsEnded());
  entries->Append(At(t0, "after the end"));  // no watcher left to tell
}

TEST(WatchTest, ASlowWatcherHoldsSixteenBatchesInTimeOrder) {
  auto entries = std::make_shared<Entries>();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto queue = entries->Watch(ctx, {});
  const base::Time t0 = base::Time::FromUnixMillis(5);
  // Nobody reads meanwhile, so the queue reaches its 16 batches and later entries join the
  // youngest one instead of being dropped.
  for (int i = 0; i < 500; ++i) entries->Append(At(t0.Add(std::chrono::milliseconds(i)), std::to_string(i)));
  EXPECT_EQ(queue.Waiting(), kQueuedBatches);
  std::vector<std::string> seen;
  while (queue.Waiting() > 0) {
    Batch batch = queue.Next(ctx).value().value();
    for (const auto& e : batch) seen.push_back(e.Message);
  }
  ASSERT_EQ(seen.size(), 500u) << "nothing lost below the cut of 1000";
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], std::to_string(i));
  cancel();
}

TEST(WatchTest, PopWithAnEndedContextAnswersAtOnce) {
  auto entries = std::make_shared<Entries>();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto queue = entries->Watch(ctx, {});
  entries->Append(At(base::Time::FromUnixMillis(5), "a"));
  auto [ended, stop] = base::WithCancel(base::Context::Background());
  stop();
  // What waits is still handed out; then nothing, without waiting.
  std::vector<std::string> seen;
  // The first batch may be empty, as the log was empty when the watch began; four rounds are
  // enough and keep the loop finite.
  for (int i = 0; i < 4; ++i) {
    auto batch = queue.Next(ended);
    if (!batch || !batch->has_value()) break;
    for (const auto& e : **batch) seen.push_back(e.Message);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  EXPECT_FALSE(queue.Next(ended));
  cancel();
}

TEST(RecordErrorTest, QuotesTheErrorAndSkipsNone) {
  std::vector<Entry> got;
  auto record = [&](Entry e) -> base::Result<void> {
    got.push_back(std::move(e));
    return base::Ok();
  };
  // An empty error means nothing went wrong, so nothing is recorded.
  RecordError(record, "Plugin discovery failed", base::Error());
  EXPECT_TRUE(got.empty());
  RecordError(record, "Plugin discovery failed", base::NewError("bad \"id\""));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Level, Level::kError);
  EXPECT_EQ(got[0].Source, "core");
  // The time stays empty here; stamping is left to Record.
  EXPECT_TRUE(got[0].Time.IsZero());
  // The message is stored in quotes with its inner quotes escaped: bad "id" becomes "bad \"id\"".
  EXPECT_EQ(got[0].Properties.at("error"), "\"bad \\\"id\\\"\"");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::logs
