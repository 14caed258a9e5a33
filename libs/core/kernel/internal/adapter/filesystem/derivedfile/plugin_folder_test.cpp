/*
 * Runs plugin folders, segment files and the decoded-text cache against a temporary vault on the
 * real file system. The tests cover which ids and names are refused, what listing, renaming and
 * deleting do to the files, and that a text is decoded once for as long as its bytes stay the
 * same. Where the effect on disk matters, they look at the tree itself and not only at the
 * returned result.
 */
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"

#include "base/hash.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/domain/vault/errors.h"

namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile {
namespace {

namespace fs = std::filesystem;
namespace vault = domain::vault;
using base::testing::File;
using base::testing::TempTree;
using shared::note::domain::Selector;

const base::Context kCtx = base::Context::Background();

class PluginFolderTest : public ::testing::Test {
 protected:
  // Only the path matters to the stores, so the ID stays empty; the id they compare comes from the
  // config file in the tree.
  Vault TheVault() const { return Vault{.ID = {}, .Name = "v", .Path = tree_.Path().string()}; }

  TempTree tree_{{File(".quorl/config.json", R"({"v":1,"id":"01HZX0000000000000000000AA"})")}};
  PluginStores stores_;
};

TEST_F(PluginFolderTest, PluginIdsAndFileNamesAreChecked) {
  // Each id breaks one rule: no dot, a leading dot, a slash, a backslash.
  for (const char* id : {"noDot", ".lead.ing", "a.b/c", "a.b\\c"}) {
    auto opened = stores_.OpenWriter(TheVault(), id);
    ASSERT_FALSE(opened) << id;
    EXPECT_EQ(opened.error().Message(), base::Sprintf("%q is not the identity of a plugin: %w", id, vault::ErrOutside()));
  }
  // A refused id must not leave a folder behind.
  EXPECT_FALSE(fs::exists(tree_.Path(".quorl/noDot")));
  auto folder = stores_.OpenWriter(TheVault(), "qx.quorl.readers.pdf");
  ASSERT_TRUE(folder);
  for (const char* name : {"", "a/b", "a\\b", ".hidden"}) {
    auto written = (*folder)->Write(kCtx, name, "x");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().Message(), base::Sprintf("%q is not a file of the folder: %w", name, vault::ErrOutside()));
  }
  // The store puts ".claim" behind a name to claim it, yet a plugin may use such a name for a file
  // of its own.
  EXPECT_TRUE((*folder)->Write(kCtx, "x.claim", "an ordinary name"));
}

TEST_F(PluginFolderTest, FilesOfTheFolder) {
  auto folder = stores_.OpenWriter(TheVault(), "qx.quorl.readers.pdf").value();
  // Opening does not create the folder, so this lists one that does not exist yet and expects an
  // empty list, not an error.
  EXPECT_TRUE(folder->List(kCtx)->empty());
  ASSERT_TRUE(folder->Write(kCtx, "b.jsonl", "bb"));
  ASSERT_TRUE(folder->Append(kCtx, "a.log", "1"));
  ASSERT_TRUE(folder->Append(kCtx, "a.log", "2"));
  // The names come back sorted, "a.log" first although it was written second; its size is 2 after
  // two appends of one byte.
  EXPECT_EQ(*folder->List(kCtx), (std::vector<StoreFile>{{"a.log", 2}, {"b.jsonl", 2}}));
  // A write in progress leaves a temporary beside its file for a moment: it
  // is no file of the folder (the plugin could not even read it by name).
  std::ofstream(tree_.Path(".quorl/qx.quorl.readers.pdf/.b.jsonl.3625901195")) << "half";
  EXPECT_EQ(*folder->List(kCtx), (std::vector<StoreFile>{{"a.log", 2}, {"b.jsonl", 2}}));
  ASSERT_TRUE(folder->Rename(kCtx, "b.jsonl", "c.jsonl"));
  // Read through a newly opened folder, so the renamed file is found on disk and not through
  // anything the writer remembers.
  EXPECT_EQ(stores_.Open(TheVault(), "qx.quorl.readers.pdf").value()->Read(kCtx, "c.jsonl").value(), "bb");
  ASSERT_TRUE(folder->Delete(kCtx, "c.jsonl"));
  // The second delete finds nothing and still succeeds.
  EXPECT_TRUE(folder->Delete(kCtx, "c.jsonl"));
  EXPECT_EQ(tree_.Read(".quorl/qx.quorl.readers.pdf/a.log"), "12");
}

TEST_F(PluginFolderTest, DeletingTheFolder) {
  EXPECT_TRUE(stores_.DeleteFolder(kCtx, TheVault(), "never.wrote"));
  auto folder = stores_.OpenWriter(TheVault(), "some.plugin").value();
  ASSERT_TRUE(folder->Write(kCtx, "x.jsonl", "{\"text\":\"t\"}\n"));
  ASSERT_TRUE(stores_.DeleteFolder(kCtx, TheVault(), "some.plugin"));
  EXPECT_FALSE(fs::exists(tree_.Path(".quorl/some.plugin")));
  // The folder object outlives the folder it names: after the deletion it lists nothing and gives
  // no error.
  EXPECT_TRUE(folder->List(kCtx)->empty());
  auto text = TextStores({}, nullptr).Open(TheVault()).ReadTextFile(kCtx, "some.plugin", "x.jsonl");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "there is no such text: some.plugin/x.jsonl");
  // The error is wrapped, so callers can test for its kind and need not compare the message.
  EXPECT_TRUE(base::Is(text.error(), vault::ErrNoSuchText()));
}

TEST_F(PluginFolderTest, TextFilesRoundTripAndAreDecodedOnce) {
  auto cache = std::make_shared<DecodedTexts>();
  const TextFiles files = TextStores({}, cache).Open(TheVault());
  const std::vector<TextSegment> segments = {
      {.Text = "one", .Heading = "H", .Selector = Selector(R"({"page":1})")},
      {.Text = "two", .Heading = "", .Selector = Selector()},
  };
  auto hash = files.WriteTextFile(kCtx, "r.pdf", "v1.jsonl", segments);
  ASSERT_TRUE(hash) << hash.error().Message();
  auto first = files.ReadTextFile(kCtx, "r.pdf", "v1.jsonl");
  ASSERT_TRUE(first) << first.error().Message();
  // The hash given by the write must equal the one a read computes, since callers use it to
  // recognise the text.
  EXPECT_EQ(first->TextHash, *hash);
  EXPECT_EQ(*first->Segments, segments);
  auto second = files.ReadTextFile(kCtx, "r.pdf", "v1.jsonl");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Segments.get(), first->Segments.get());  // served from the cache, not decoded again

  std::string bytes = tree_.Read(".quorl/r.pdf/v1.jsonl");
  // The change keeps the file's length, so the new hash alone shows that the text differs. The
  // cache still holds the old segments under the old hash, and they must not be served here.
  bytes[bytes.find("one")] = 'O';
  std::ofstream(tree_.Path(".quorl/r.pdf/v1.jsonl"), std::ios::trunc) << bytes;
  auto changed = files.ReadTextFile(kCtx, "r.pdf", "v1.jsonl");
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->TextHash, *hash);
  EXPECT_EQ((*changed->Segments)[0].Text, "One");

  EXPECT_TRUE(files.DeleteTextFile(kCtx, "r.pdf", "v1.jsonl"));
  EXPECT_TRUE(files.DeleteTextFile(kCtx, "r.pdf", "v1.jsonl"));
}

TEST_F(PluginFolderTest, AMalformedLineIsNamed) {
  const TextFiles files = TextStores({}, nullptr).Open(TheVault());
  // Written through the plugin folder and not as segments, because encoding would never produce
  // the bad second line. The good first line does not save the read: the whole file is refused.
  ASSERT_TRUE(stores_.OpenWriter(TheVault(), "r.pdf").value()->Write(kCtx, "bad.jsonl", "{\"text\":\"a\"}\nnot json\n"));
  auto read = files.ReadTextFile(kCtx, "r.pdf", "bad.jsonl");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Message().starts_with("r.pdf/bad.jsonl: textfile: line 2: ")) << read.error().Message();
}

TEST_F(PluginFolderTest, ASelectorThatIsNotJsonWritesNothing) {
  const TextFiles files = TextStores({}, nullptr).Open(TheVault());
  // The encoding fails before any file is opened for writing, which is why the check below finds
  // none.
  auto written = files.WriteTextFile(kCtx, "r.pdf", "x.jsonl", {{.Text = "a", .Heading = "", .Selector = Selector("{")}});
  ASSERT_FALSE(written);
  EXPECT_FALSE(fs::exists(tree_.Path(".quorl/r.pdf/x.jsonl")));
}

// A small entry counts 2 bytes of text plus 48, so 50, and three of them fill the budget of 150
// exactly.
TEST(DecodedTextsTest, KeepsTheBudgetLeastRecentlyUsedFirstOut) {
  auto segments = [](std::string text) {
    return std::make_shared<const std::vector<TextSegment>>(
        std::vector<TextSegment>{{.Text = std::move(text), .Heading = "", .Selector = Selector()}});
  };
  DecodedTexts cache(150);  // each entry below is 50 + 48 = 98 or less
  cache.Add("a", segments(std::string(2, 'a')));   // 50
  cache.Add("b", segments(std::string(2, 'b')));   // 50: 100 in all
  ASSERT_TRUE(cache.Get("a"));                     // a is now the most recent
  cache.Add("c", segments(std::string(2, 'c')));   // 150: fits exactly
  EXPECT_EQ(cache.size(), 150);
  // The fourth entry brings the total to 200, and dropping one returns it to 150. Reading "a"
  // earlier put it ahead of "b", so "b" is at the back and goes, although "a" was added first.
  cache.Add("d", segments(std::string(2, 'd')));   // b, the least recent, goes
  EXPECT_FALSE(cache.Get("b"));
  EXPECT_TRUE(cache.Get("a") && cache.Get("c") && cache.Get("d"));
  // This one counts 200 + 48 = 248 and is refused before anything is evicted, so the size stays at
  // 150.
  cache.Add("huge", segments(std::string(200, 'h')));  // larger than the budget: never kept
  EXPECT_FALSE(cache.Get("huge"));
  EXPECT_EQ(cache.size(), 150);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile
