/*
 * Builds ZIP archives in memory with chosen names, sizes and checksums, and checks which entries
 * Index keeps and which reads it refuses. Archives expected to open go through the Open helper;
 * those around the entry limit or with no valid content call Index::Create directly. Damage and
 * size are tested at read time, since opening an archive looks only at its directory.
 */
#include "readers-epub/backend/epub/archive/archive.h"

#include <gtest/gtest.h>

#include "readers-epub/backend/epub/href/href.h"
#include "readers-epub/backend/epub/testing/zip_writer.h"

namespace quorl::plugins::readers_epub::backend::epub::archive {
namespace {

using testing::ZipEntry;

// A failed Create is recorded as a test failure and gives null, so callers must assert the pointer
// before using it.
std::unique_ptr<Index> Open(const std::vector<ZipEntry>& entries) {
  auto index = Index::Create(testing::WriteZip(entries));
  EXPECT_TRUE(index.has_value()) << (index ? "" : index.error().Message());
  return index ? std::move(*index) : nullptr;
}

TEST(ArchiveTest, NamesAreCleanedAndTheLaterDuplicateWins) {
  // The first two names both clean to OEBPS/a/b.xhtml: the double slash and "." vanish, and "x/.."
  // cancels out.
  auto index = Open({{.Name = "OEBPS//a/./b.xhtml", .Data = "first"},
                     {.Name = "OEBPS/x/../a/b.xhtml", .Data = "second", .Deflate = true},
                     {.Name = "Dir/", .Data = ""},
                     {.Name = "Case.XHTML", .Data = "c"}});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->ReadPath("OEBPS/a/b.xhtml"), "second");
  // Cleaning drops the trailing slash, so a directory entry is found without it.
  EXPECT_TRUE(index->Has("Dir"));
  EXPECT_TRUE(index->Has("Case.XHTML"));
  EXPECT_FALSE(index->Has("case.xhtml"));
  EXPECT_EQ(index->ReadPath("missing"), std::nullopt);
}

// Names that climb above the root are no entries: a reference that climbs
// as far (Resolve keeps its leading "..") finds nothing.
TEST(ArchiveTest, NamesAboveTheRootAreLeftOut) {
  // "OEBPS/../../up.xhtml" cleans to "../up.xhtml" and is dropped, while "in/../kept.xhtml" never
  // leaves the root and becomes "kept.xhtml".
  auto index = Open({{.Name = "../outside/escape.xhtml", .Data = "escaped"},
                     {.Name = "OEBPS/../../up.xhtml", .Data = "up"},
                     {.Name = "..", .Data = ""},
                     {.Name = "in/../kept.xhtml", .Data = "kept"}});
  ASSERT_TRUE(index);
  // This resolves to "../outside/escape.xhtml", the very spelling of the first entry, so it would
  // be found if the index kept that name.
  EXPECT_FALSE(index->Has(href::Resolve("OEBPS", "../../outside/escape.xhtml")));
  EXPECT_FALSE(index->Has("../outside/escape.xhtml"));
  EXPECT_FALSE(index->Has("../up.xhtml"));
  EXPECT_FALSE(index->Has(".."));
  EXPECT_EQ(index->ReadPath("kept.xhtml"), "kept");
  EXPECT_EQ(index->Entries().size(), 1u);
}

TEST(ArchiveTest, TheDeclaredSizeIsHeldToTheBound) {
  // Exactly 16777216 bytes: the limit itself is still readable, and one byte more is not.
  const std::string big(kEntryLimit, 'x');
  auto index = Open({{.Name = "at", .Data = big, .Deflate = true},
                     {.Name = "over", .Data = big + "x", .Deflate = true}});
  ASSERT_TRUE(index);
  const auto at = index->ReadPath("at");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->size(), kEntryLimit);
  EXPECT_EQ(index->ReadPath("over"), std::nullopt);
  // The entry that was just read is refused under a limit one byte lower, so the bound is the
  // caller's argument and no property of the entry.
  EXPECT_EQ(index->ReadBounded(index->Find("at"), kEntryLimit - 1), std::nullopt);
}

// "declared short" fails on the extra byte after the 10 declared ones; "declared long" fails
// because the data ends before 1000.
TEST(ArchiveTest, DamagedEntriesFailTheirRead) {
  const std::string text = "some text that is long enough to deflate, some text, some text";
  struct Case {
    std::string name;
    ZipEntry entry;
  } cases[] = {
      {"bad CRC stored", {.Name = "e", .Data = text, .CRC = 1234}},
      {"bad CRC deflated", {.Name = "e", .Data = text, .Deflate = true, .CRC = 1234}},
      {"declared short", {.Name = "e", .Data = text, .Deflate = true, .DeclaredSize = 10}},
      {"declared long", {.Name = "e", .Data = text, .Deflate = true, .DeclaredSize = 1000}},
      {"broken stream", {.Name = "e", .Data = text, .Deflate = true, .Raw = std::string("\xff\xff\xff\xff", 4)}},
      // 1 KiB declared, 1 GiB inside: the read stops at the declared size.
      {"bomb", {.Name = "e", .Data = "", .Deflate = true, .Raw = testing::DeflateZeros(1ull << 30),
                .DeclaredSize = 1024, .CRC = 0}},
  };
  for (const auto& c : cases) {
    auto index = Open({c.entry});
    ASSERT_TRUE(index) << c.name;
    EXPECT_EQ(index->ReadPath("e"), std::nullopt) << c.name;
  }
}

TEST(ArchiveTest, RefusesWhatIsNoArchiveAndHugeDirectories) {
  EXPECT_FALSE(Index::Create("not a zip at all").has_value());
  EXPECT_FALSE(Index::Create("").has_value());
  std::vector<ZipEntry> many(kMaxEntries + 1);
  // Distinct names matter: duplicates would merge in the map and spoil the final count of entries.
  for (size_t i = 0; i < many.size(); ++i) many[i].Name = std::to_string(i);
  auto refused = Index::Create(testing::WriteZip(many));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), ErrTooManyEntries()));
  EXPECT_EQ(refused.error().Message(), "epub: the archive holds more than 100000 entries");
  // Dropping one of the 100001 entries leaves exactly kMaxEntries, which is still accepted.
  many.pop_back();
  auto taken = Index::Create(testing::WriteZip(many));
  ASSERT_TRUE(taken.has_value()) << taken.error().Message();
  EXPECT_EQ((*taken)->Entries().size(), kMaxEntries);
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub::archive
