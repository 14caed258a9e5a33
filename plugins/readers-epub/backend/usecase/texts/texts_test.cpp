/*
 * Drives the EPUB text writer and its follower against a fake host. Tests put files into a vault
 * and record feed events, run passes of the follower, then compare the version requests sent, the
 * files stored, the queue's tasks and the reported errors. The saved feed cursor shows which
 * events count as handled, so several tests read it to tell a skipped file from a page that must
 * be repeated.
 */
#include "readers-epub/backend/usecase/texts/texts.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/readers/testing/rig.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hosttext.pb.h"
#include "readers-epub/backend/epub/book.h"
#include "readers-epub/backend/epub/testing/samples.h"
#include "readers-epub/backend/epub/testing/zip_writer.h"
#include "shared/note/domain/note.h"

namespace {

namespace texts = quorl::plugins::readers_epub::backend::usecase::texts;
namespace epubtesting = quorl::plugins::readers_epub::backend::epub::testing;
namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace readerstesting = quorl::plugin::readers::testing;
namespace host = quorl::plugin::sdk::host;
using quorl::base::Context;
using texts::VaultID;

class TextsTest : public ::testing::Test {
 protected:
  // The order of the members matters: the rig is built first, the writer takes its ports from the
  // rig, and the follower refers to the writer.
  TextsTest()
      : writer_(rig_.WriterPorts()),
        follower_(writer_, rig_.Host(), rig_.Reporter()) {}

  std::vector<std::string> Reports() { return rig_.Reports(); }
  // A source of 0 means "derive one from the path". The hash is masked to 24 bits and raised by
  // one, so a derived source lies between 1 and 16777216 and is never 0 itself. Tests that need
  // two events of one file pass the same number.
  void Put(const std::string& path, const std::string& bytes, const std::string& event = "file.added",
           int64_t source = 0) {
    // Each path its own source unless told, as the host keeps them.
    if (source == 0) source = static_cast<int64_t>(std::hash<std::string>()(path) & 0xffffff) + 1;
    rig_.Put(path, bytes, event, source);
  }
  void Pass() { rig_.Pass(follower_); }
  std::vector<quorl::v1::PutTextVersionRequest> Puts() const { return rig_.Puts(); }
  std::string StoreFile(const std::string& name) { return rig_.StoreFile(name); }
  // The texts of the segment lines, joined.
  static std::string Joined(const std::string& jsonl) {
    std::string out;
    size_t start = 0;
    while (start < jsonl.size()) {
      // A last line without a newline ends at the end of the string, and empty lines are skipped.
      // For {"text":"a"}, a newline and {"text":"b"}, the first find gives 12, the next line
      // starts at 13, and the result is "ab".
      size_t end = jsonl.find('\n', start);
      if (end == std::string::npos) end = jsonl.size();
      if (end > start) out += nlohmann::json::parse(jsonl.substr(start, end - start)).value("text", "");
      start = end + 1;
    }
    return out;
  }

  readerstesting::TextsRig rig_;
  fakehost::FakeHost& host_ = rig_.Fake();
  texts::Writer writer_;
  texts::Follower follower_;
};

TEST(TextFiles, KnowsBooksByTheLastExtensionOnly) {
  for (const char* path : {"a.epub", "books/B.EPUB", "x.y.Epub"}) EXPECT_TRUE(texts::IsEPUB(path)) << path;
  // Each of these has something like the extension in the wrong spot: before another extension, on
  // a folder, without a dot, or with a letter after it.
  for (const char* path : {"a.epub.txt", "a.epub/notes", "epub", "a.pdf", ".epubx"}) {
    EXPECT_FALSE(texts::IsEPUB(path)) << path;
  }
  const host::Task task = texts::NewTask("books/Guide.epub");
  EXPECT_EQ(task.ID, "text:books/Guide.epub");
  EXPECT_EQ(task.Title, "Reading the text of Guide.epub");
  EXPECT_EQ(task.Detail, "books/Guide.epub");
  EXPECT_FALSE(task.IsUserStarted);
}

TEST_F(TextsTest, WritesOneVersionOfAnAddedBookThatMatchesItsText) {
  // The bytes are kept because the expected hash, the expected file name and the reference text
  // are all computed from them below.
  const std::string bytes = epubtesting::ReadSample("ubuntu-packaging-guide.epub");
  Put("b.epub", bytes, "file.added", 7);
  Put("b.epub", bytes, "file.changed", 7);  // the same source in one page: one write
  Put("notes.txt", "not a book");
  Pass();

  const auto puts = Puts();
  ASSERT_EQ(puts.size(), 1u) << ::testing::PrintToString(Reports());
  const std::string hash = quorl::shared::note::domain::HashContent(bytes);
  EXPECT_EQ(puts[0].path(), "b.epub");
  EXPECT_EQ(puts[0].key(), "text");
  EXPECT_EQ(puts[0].kind(), "book-text");
  EXPECT_EQ(puts[0].input_hash(), hash);
  EXPECT_EQ(puts[0].file(), hash + ".jsonl");
  EXPECT_TRUE(puts[0].source_version_id().empty());

  // The stored segments give back the book's text.
  auto book = quorl::plugins::readers_epub::backend::epub::Book::Read(Context::Background(), bytes);
  ASSERT_TRUE(book);
  // Comparing the joined segments with the whole text shows that the cut neither drops, repeats
  // nor reorders any of it.
  EXPECT_EQ(Joined(StoreFile(hash + ".jsonl")), (*book)->Text());
  // The task was shown and then finished.
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  EXPECT_FALSE(host_.Requests("HostQueueService/ReportTask").empty());
  EXPECT_TRUE(Reports().empty()) << ::testing::PrintToString(Reports());

  // A version for this content exists: a later change of the same bytes writes nothing.
  Put("b.epub", bytes, "file.changed", 7);
  Pass();
  EXPECT_EQ(Puts().size(), 1u);
  // Moves and removals write nothing.
  Put("c.epub", bytes, "file.moved", 8);
  // Recorded straight on the feed, since a removal has no bytes to put.
  host_.Feed().Record("V1", "b.epub", "file.removed", 7);
  Pass();
  EXPECT_EQ(Puts().size(), 1u);
}

TEST_F(TextsTest, LeavesNonBooksAloneAndKeepsACorruptBooksFailedTask) {
  Put("zip.epub", "plain text, no archive");
  // An archive of more entries than a book may hold does not read.
  std::vector<epubtesting::ZipEntry> entries = {{.Name = "mimetype", .Data = "application/epub+zip"}};
  // The loop runs from 0 through 100000 and adds 100001 entries, which makes 100002 with the
  // mimetype entry.
  for (int i = 0; i <= 100000; ++i) entries.push_back({.Name = "f/" + std::to_string(i)});
  const std::string broken = epubtesting::WriteZip(entries);
  Put("broken.epub", broken);
  // This one reads as a book but holds only white space, so it gets neither a version nor a failed
  // task.
  Put("blank.epub", epubtesting::SimpleBook({"<p>  </p>"}));
  Pass();
  EXPECT_TRUE(Puts().empty());
  const auto tasks = host_.Queue().Tasks();
  // Three files went in and one task is left: the file that is no archive and the blank book leave
  // none behind.
  ASSERT_EQ(tasks.size(), 1u) << ::testing::PrintToString(Reports());
  const auto& failed = tasks.begin()->second;
  EXPECT_EQ(failed.id(), "text:broken.epub");
  EXPECT_TRUE(failed.error().starts_with("read broken.epub: the book cannot be read: "))
      << failed.error();
  // None of them fails the page: the cursor moved past them.
  EXPECT_TRUE(Reports().empty()) << ::testing::PrintToString(Reports());
  // The three puts were events 1 to 3, so a cursor at 3 means that even the corrupt book will not
  // be read again by the next pass.
  EXPECT_NE(StoreFile("feed.cursor.json").find("\"seq\":3"), std::string::npos) << StoreFile("feed.cursor.json");
}

TEST_F(TextsTest, AFailedPageLeavesTheCursorAndIsHandledAgain) {
  Put("a.epub", epubtesting::SimpleBook({"<p>Alpha text</p>"}));
  // Only the first request is refused, so the second pass below can succeed without any change to
  // the setup.
  host_.Program("HostTextService/PutTextVersion", {.status = quorl::base::ErrorCode::kUnavailable,
                                                   .message = "index down", .times = 1});
  Pass();
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("follow the file changes of V1: ")) << reports[0];
  auto cursor = rig_.ReadStore("feed.cursor.json");
  // Both outcomes are accepted here: no cursor file at all, or one that does not yet hold event 1.
  EXPECT_FALSE(cursor && cursor->find("\"seq\":1") != std::string::npos) << cursor.value_or("");
  // The task stays failed until the next pass writes the version.
  EXPECT_EQ(host_.Queue().Tasks().size(), 1u);

  Pass();
  // The count covers requests sent, so it includes the refused one and its repeat.
  EXPECT_EQ(Puts().size(), 2u);
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  EXPECT_NE(StoreFile("feed.cursor.json").find("\"seq\":1"), std::string::npos);
}

TEST_F(TextsTest, WakesDuringAPassGiveExactlyOneMorePass) {
  Put("a.epub", epubtesting::SimpleBook({"<p>Alpha text</p>"}));
  // In manual mode the queue grants no turn by itself, which holds the first pass still until Send
  // lets it run.
  host_.Queue().SetManual(true);
  follower_.Wake(Context::Background(), VaultID("V1"));
  // The pass waits for its turn; three wakes arrive meanwhile.
  ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), 1));
  for (int i = 0; i < 3; ++i) follower_.Wake(Context::Background(), VaultID("V1"));
  host_.Queue().Send(0, quorl::v1::WORK_STATE_RUNNING);
  ASSERT_TRUE(follower_.WaitIdle(Context::Background()));
  // Each pass reads the cursor once.
  EXPECT_EQ(host_.Requests("HostStoreService/ReadStoreFile").size(), 2u);
  // The extra pass finds the event already handled and writes nothing more.
  EXPECT_EQ(Puts().size(), 1u);
}

TEST_F(TextsTest, TheSameContentUnderANewPathIsReadOnceAndCreateTextWritesAgain) {
  const std::string bytes = epubtesting::SimpleBook({"<p>Shared text</p>"});
  Put("a.epub", bytes);
  Pass();
  ASSERT_EQ(Puts().size(), 1u);
  // Taken after the first book was parsed, so an unchanged count later proves that the second path
  // reused that result.
  const size_t parses = writer_.Parses();
  Put("copy/b.epub", bytes);
  Pass();
  ASSERT_EQ(Puts().size(), 2u);
  EXPECT_EQ(Puts()[1].path(), "copy/b.epub");
  // Files are named by the hash of the content, so equal bytes under two paths share one file.
  EXPECT_EQ(Puts()[1].file(), Puts()[0].file());
  EXPECT_EQ(writer_.Parses(), parses);

  // The command writes whatever versions exist, in the shown vault.
  ASSERT_TRUE(writer_.CreateText(Context::Background(), VaultID(), "a.epub"));
  // The write runs in the background after CreateText returns. It has to be waited for before
  // Close, or the count below could miss it.
  ASSERT_TRUE(writer_.WaitIdle(Context::Background()));
  writer_.Close();
  ASSERT_EQ(Puts().size(), 3u);
  EXPECT_EQ(Puts()[2].path(), "a.epub");
  EXPECT_EQ(host_.Sent<quorl::v1::PutTextVersionRequest>("HostTextService/PutTextVersion").size(), 3u);
  // After closing, nothing starts.
  ASSERT_TRUE(writer_.CreateText(Context::Background(), VaultID("V1"), "a.epub"));
  EXPECT_EQ(Puts().size(), 3u);
}

}  // namespace
