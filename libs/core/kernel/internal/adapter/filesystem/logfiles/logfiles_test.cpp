#include "core/kernel/internal/adapter/filesystem/logfiles/logfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>


#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::internal::adapter::filesystem::logfiles {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::TempTree;
using domain::logs::Level;

base::Time At(std::string_view rfc3339) { return base::ParseRFC3339(rfc3339).value(); }

Entry MakeEntry(base::Time time, std::string message, Level level = Level::kInfo) {
  Entry entry;
  entry.Time = time;
  entry.Level = level;
  entry.Source = "core";
  entry.Message = std::move(message);
  return entry;
}

TEST(LogFilesTest, LinesAndDays) {
  Entry entry = MakeEntry(At("2026-03-07T00:30:00.250+02:00"), "saved <a> & more", static_cast<Level>(7));
  entry.Properties = {{"b", "abc"}, {"a", "{\"x\": 1}"}, {"secret", "\"[REDACTED]\""}};
  EXPECT_EQ(DayFileName(entry.Time), "quorl-2026-03-06.jsonl") << "the UTC day";
  EXPECT_EQ(EncodeLine(entry),
            "{\"time\":\"2026-03-06T22:30:00.25Z\",\"level\":\"info\",\"source\":\"core\",\"message\":\"saved "
            "\\u003ca\\u003e \\u0026 more\",\"properties\":{\"a\":{\"x\":1},\"b\":\"abc\",\"secret\":\"[REDACTED]\"}}\n");
  Entry bare = MakeEntry(At("2026-03-07T10:00:00Z"), "m", static_cast<Level>(0));
  EXPECT_EQ(EncodeLine(bare), "{\"time\":\"2026-03-07T10:00:00Z\",\"level\":\"info\",\"source\":\"core\",\"message\":\"m\"}\n");

  auto decoded = DecodeLines(EncodeLine(entry) + "not json\n{\"time\":\"yesterday\",\"source\":\"a\",\"message\":\"b\"}\n\r\n" +
                             "{\"time\":\"2026-03-07T10:00:00Z\",\"level\":\"loud\",\"source\":\"s\",\"message\":\"m\"}\r\n");
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].Time, entry.Time);
  EXPECT_EQ(decoded[0].Message, "saved <a> & more");
  EXPECT_EQ(decoded[0].Properties.at("b"), "\"abc\"");
  EXPECT_EQ(decoded[0].Properties.at("a"), "{\"x\":1}");
  EXPECT_EQ(decoded[1].Level, Level::kInfo);
}

TEST(LogFilesTest, WritesOwnerOnlyFilesAndReadsTheNewest) {
  TempTree tree;
  Files files = Files::NewBesideIndex(tree.Path("data/index.db"));
  const base::Time now = At("2026-03-07T12:00:00Z");
  for (int i = 1; i <= 1500; ++i) ASSERT_TRUE(files.WriteEntry(MakeEntry(now, "entry " + std::to_string(i))));
  struct stat st {};
  ASSERT_EQ(::stat(tree.Path("data/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(tree.Path("data/logs/quorl-2026-03-07.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto recent = files.ReadRecent(now, 1000).value();
  ASSERT_EQ(recent.size(), 1000u);
  EXPECT_EQ(recent.front().Message, "entry 501");
  EXPECT_EQ(recent.back().Message, "entry 1500");
  EXPECT_TRUE(files.ReadRecent(At("2026-03-08T12:00:00Z"), 1000).value().empty());
  EXPECT_TRUE(files.ReadRecent(now, 0).value().empty());

  Files off = Files::NewBesideIndex("");
  EXPECT_TRUE(off.WriteEntry(MakeEntry(now, "x")));
  EXPECT_TRUE(off.ReadRecent(now, 10).value().empty());
}

TEST(LogFilesTest, AFolderThatIsThereIsMadeOwnerOnlyAndAFailureKeepsItsCause) {
  TempTree tree({File("data/logs/.keep", "")});
  ASSERT_EQ(::chmod(tree.Path("data/logs").c_str(), 0755), 0);
  Files files = Files::NewBesideIndex(tree.Path("data/index.db"));
  const base::Time now = At("2026-03-07T12:00:00Z");
  ASSERT_TRUE(files.WriteEntry(MakeEntry(now, "x")));
  struct stat st {};
  ASSERT_EQ(::stat(tree.Path("data/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file where the folder's parent should be.
  TempTree blocked({File("data", "not a folder")});
  Files nowhere = Files::NewBesideIndex(blocked.Path("data/index.db"));
  auto failed = nowhere.WriteEntry(MakeEntry(now, "x"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("create log directory ")) << failed.error().Message();
  EXPECT_FALSE(failed.error().Unwrap().empty()) << "the cause is kept";
}

TEST(LogFilesTest, PrunesOldDaysOnTheFirstWriteOfADay) {
  TempTree tree{{File("logs/quorl-2026-02-03.jsonl", ""), File("logs/quorl-2026-02-04.jsonl", ""),
                 File("logs/quorl-2026-02-05.jsonl", ""), File("logs/notes.txt", "")}};
  Files files(tree.Path("logs"));
  ASSERT_TRUE(files.WriteEntry(MakeEntry(At("2026-03-07T23:59:00Z"), "today")));
  EXPECT_FALSE(fs::exists(tree.Path("logs/quorl-2026-02-03.jsonl")));
  EXPECT_FALSE(fs::exists(tree.Path("logs/quorl-2026-02-04.jsonl"))) << "31 days before";
  EXPECT_TRUE(fs::exists(tree.Path("logs/quorl-2026-02-05.jsonl"))) << "30 days before";
  EXPECT_TRUE(fs::exists(tree.Path("logs/notes.txt")));
}

TEST(LogFilesTest, ADayFileStopsAtItsCap) {
  TempTree tree{{File("logs/quorl-2026-03-07.jsonl", "")}};
  const fs::path path = tree.Path("logs/quorl-2026-03-07.jsonl");
  fs::resize_file(path, kMaxDayFileBytes - 100);
  Files files(tree.Path("logs"));
  const base::Time now = At("2026-03-07T12:00:00Z");
  Entry entry = MakeEntry(now, "");
  const size_t base_size = EncodeLine(entry).size();
  entry.Message = std::string(101 - base_size, 'x');
  ASSERT_EQ(EncodeLine(entry).size(), 101u);
  ASSERT_TRUE(files.WriteEntry(entry));
  EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(kMaxDayFileBytes - 100)) << "dropped";
  entry.Message.pop_back();
  ASSERT_TRUE(files.WriteEntry(entry));
  EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(kMaxDayFileBytes));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::logfiles
