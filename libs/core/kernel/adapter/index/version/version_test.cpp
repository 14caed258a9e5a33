/*
 * Runs the version repository and its vault views against a temporary index database and compares
 * what comes back with whole expected values. The shared fixture writes through the repository's
 * write pool and reads through its read pool, and most checks compare full lists in recorded
 * order, so a lost, doubled or misplaced row shows. A second fixture on top adds the vault and
 * source rows that content hashes are kept in; versions are saved without them. The closing test
 * uses unopened databases to check the wording of failures.
 */
#include "core/kernel/adapter/index/version/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::version {
namespace {

using shared::note::domain::TextKind;
using shared::note::domain::TextVersionID;
using shared::note::domain::Vault;

const base::Context kCtx = base::Context::Background();
// The same identifiers are inserted into the vaults table by the content hash fixture, so the two
// must stay in step.
const VaultID kV1("V1");
const VaultID kV2("V2");

// Two calls with the same arguments give equal values, which lets a test build its expected rows
// by calling this again. The time has digits down to the last nanosecond, so storing it more
// coarsely would break the comparisons.
TextVersion Version(const std::string& path, const std::string& plugin, const std::string& key,
                    const std::string& text_hash = "t") {
  return TextVersion{
      .Path = path,
      .PluginID = plugin,
      .Key = key,
      .Source = TextVersionID(""),
      .SourceProperty = {},
      .Kind = TextKind("transcript"),
      .File = plugin + "/" + key + ".jsonl",
      .InputHash = "in",
      .TextHash = text_hash,
      .CreateTime = base::Time::FromUnixNanos(1'700'000'000'123'456'789),
  };
}

// Keeps order and repeats, so comparing the result checks both places and counts.
std::vector<std::string> Paths(const std::vector<TextVersion>& versions) {
  std::vector<std::string> paths;
  for (const TextVersion& v : versions) paths.push_back(v.Path);
  return paths;
}

class VersionTest : public ::testing::Test {
 protected:
  // ASSERT leaves only this helper: after a failed save the test is marked failed but runs on.
  void Save(const VaultID& vault, const TextVersion& v) {
    auto done = repo_.SaveVersion(kCtx, vault, v);
    ASSERT_TRUE(done) << done.error().Message();
  }
  // ASSERT cannot be used in a function that returns a value, so a failed read is recorded and an
  // empty list stands in.
  std::vector<TextVersion> List(const VaultID& vault) {
    auto got = repo_.ListVersions(kCtx, vault);
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::vector<TextVersion>{});
  }

  testing::TempIndex index_;
  // Built from index_, which must therefore stay declared above it.
  Repository repo_{index_.read(), index_.write()};
};

TEST_F(VersionTest, SavedVersionReadsBackWithEveryField) {
  TextVersion v = Version("books/a.epub", "reader", "text");
  v.Source = TextVersionID("ocr/page");
  v.SourceProperty = {"summary", "the value"};
  // Replaces the helper's time with an unset one, which has to come back unset.
  v.CreateTime = base::Time();
  Save(kV1, v);
  auto got = repo_.GetVersions(kCtx, kV1, "books/a.epub");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, std::vector<TextVersion>{v});
  EXPECT_TRUE(got->at(0).CreateTime.IsZero());
}

// The fourth save meets the first row's path, plugin and key: its hash turns from "old" to "new"
// while it stays first. Deleting and inserting again would put it behind b.pdf.
TEST_F(VersionTest, SavingAgainKeepsTheVersionsPlace) {
  Save(kV1, Version("a.pdf", "p", "k1", "old"));
  Save(kV1, Version("a.pdf", "p", "k2"));
  Save(kV1, Version("b.pdf", "p", "k1"));
  Save(kV1, Version("a.pdf", "p", "k1", "new"));
  Save(kV1, Version("a.pdf", "q", "k1"));
  auto got = repo_.GetVersions(kCtx, kV1, "a.pdf");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ(got->at(0).GetID().str(), "p/k1");
  EXPECT_EQ(got->at(0).TextHash, "new");
  EXPECT_EQ(got->at(1).GetID().str(), "p/k2");
  EXPECT_EQ(got->at(2).GetID().str(), "q/k1");
  EXPECT_EQ(Paths(List(kV1)), (std::vector<std::string>{"a.pdf", "a.pdf", "b.pdf", "a.pdf"}));
  EXPECT_EQ(index_.Int("SELECT count(*) FROM text_versions"), 4);
}

TEST_F(VersionTest, VersionsUnderAPathTakeTheFolderNotThePrefix) {
  // The neighbours fall on both sides of "A/" in byte order: "-" and "." sort just before "/", and
  // "B" after it, so a range too wide at either end takes one of them in.
  for (const std::string path : {"A", "A/x.pdf", "A/y/z.pdf", "AB.pdf", "A-b.pdf", "A.pdf", "B.pdf"}) {
    Save(kV1, Version(path, "p", "k"));
  }
  Save(kV2, Version("A/x.pdf", "p", "k"));
  auto under = repo_.GetVersionsUnder(kCtx, kV1, "A");
  ASSERT_TRUE(under) << under.error().Message();
  EXPECT_EQ(Paths(*under), (std::vector<std::string>{"A", "A/x.pdf", "A/y/z.pdf"}));
  auto exact = repo_.GetVersions(kCtx, kV1, "A");
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(Paths(*exact), std::vector<std::string>{"A"});
}

TEST_F(VersionTest, MovesFollowTheSource) {
  struct Case {
    std::string name;
    std::vector<std::string> before;  // in the order recorded
    std::string from, to;
    std::vector<std::string> after;  // in the order recorded
  };
  // Moved rows keep their place. For A to A/sub, A/sub/x.pdf lies under the target but also under
  // the source, so it becomes A/sub/sub/x.pdf, and A/x.pdf takes the path it held. For A/sub to A,
  // the old A and A/x.pdf are dropped first. "Ärger" is five characters but six bytes: cutting six
  // characters would lose the slash after it.
  const std::vector<Case> cases = {
      {"a folder onto another",
       {"A", "A/x.pdf", "A/y/z.pdf", "AB.pdf", "A-c.pdf", "B", "B/q.pdf", "BC.pdf", "C.pdf"},
       "A",
       "B",
       {"B", "B/x.pdf", "B/y/z.pdf", "AB.pdf", "A-c.pdf", "BC.pdf", "C.pdf"}},
      {"a file", {"a.pdf", "b.pdf"}, "a.pdf", "b.pdf", {"b.pdf"}},
      {"a folder under itself drops nothing",
       {"A/x.pdf", "A/sub/x.pdf", "A/sub"},
       "A",
       "A/sub",
       {"A/sub/x.pdf", "A/sub/sub/x.pdf", "A/sub/sub"}},
      {"a folder onto its parent",
       {"A", "A/x.pdf", "A/sub", "A/sub/sub/x.pdf", "A/sub/x.pdf"},
       "A/sub",
       "A",
       {"A", "A/sub/x.pdf", "A/x.pdf"}},
      {"characters, not bytes", {"Ärger/é/ß.pdf", "Ärger.pdf"}, "Ärger", "Ö/ü", {"Ö/ü/é/ß.pdf", "Ärger.pdf"}},
      {"onto itself", {"a.pdf", "a.pdf/x"}, "a.pdf", "a.pdf", {"a.pdf", "a.pdf/x"}},
      {"nothing at the source", {"a.pdf", "b.pdf"}, "c.pdf", "a.pdf", {"b.pdf"}},
  };
  for (const Case& c : cases) {
    // The cases share one database, so both vaults' rows are cleared before each.
    index_.Exec("DELETE FROM text_versions");
    for (const std::string& path : c.before) Save(kV1, Version(path, "p", "k"));
    // Another plugin's versions move too; another vault's stay.
    Save(kV1, Version(c.from, "q", "k"));
    Save(kV2, Version(c.from, "p", "k"));
    auto moved = repo_.MoveVersions(kCtx, kV1, c.from, c.to);
    ASSERT_TRUE(moved) << c.name << ": " << moved.error().Message();
    std::vector<std::string> want = c.after;
    // The row of plugin q was recorded last in this vault, so it stays last, now at the target.
    want.push_back(c.to);
    EXPECT_EQ(Paths(List(kV1)), want) << c.name;
    EXPECT_EQ(Paths(List(kV2)), std::vector<std::string>{c.from}) << c.name;
  }
}

TEST_F(VersionTest, FailedMoveKeepsTheTarget) {
  Save(kV1, Version("A/x.pdf", "p", "k"));
  Save(kV1, Version("B/y.pdf", "p", "k"));
  // ABORT undoes only the refused statement and leaves the transaction open. B/y.pdf, dropped
  // before the update, comes back only if the whole move is rolled back.
  index_.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON text_versions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto moved = repo_.MoveVersions(kCtx, kV1, "A", "B");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Message().starts_with("move the versions of A to B: ")) << moved.error().Message();
  EXPECT_EQ(Paths(List(kV1)), (std::vector<std::string>{"A/x.pdf", "B/y.pdf"}));
}

TEST_F(VersionTest, RemovingByPluginRemovesOnlyThatPluginsVersions) {
  Save(kV1, Version("a.pdf", "p", "k1"));
  Save(kV1, Version("a.pdf", "q", "k1"));
  Save(kV1, Version("b.pdf", "p", "k2"));
  Save(kV2, Version("a.pdf", "p", "k1"));
  auto removed = repo_.RemovePluginVersions(kCtx, kV1, "p");
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(*removed, (std::vector<TextVersion>{Version("a.pdf", "p", "k1"), Version("b.pdf", "p", "k2")}));
  EXPECT_EQ(List(kV1), std::vector<TextVersion>{Version("a.pdf", "q", "k1")});
  EXPECT_EQ(List(kV2).size(), 1u);
  // Removing again finds nothing, which is an empty answer and not a failure.
  auto none = repo_.RemovePluginVersions(kCtx, kV1, "p");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

TEST_F(VersionTest, VaultViewSplitsTheIdentityAtItsFirstSlash) {
  IndexVersions stores(repo_);
  auto writer = stores.OpenVersionWriter(Vault{kV1, "one", "/v/one"});
  ASSERT_TRUE(writer);
  Save(kV1, Version("a.pdf", "p", ""));
  Save(kV1, Version("a.pdf", "p", "k/x"));
  Save(kV1, Version("a.pdf", "p", "k"));
  Save(kV1, Version("b.pdf", "p", ""));
  ASSERT_TRUE((*writer)->RemoveVersion(kCtx, "a.pdf", TextVersionID("p")));
  // Splits into plugin "p" and key "k/x". A split at the last slash would look for plugin "p/k"
  // and leave the row behind.
  ASSERT_TRUE((*writer)->RemoveVersion(kCtx, "a.pdf", TextVersionID("p/k/x")));
  ASSERT_TRUE((*writer)->RemoveVersion(kCtx, "a.pdf", TextVersionID("p/missing")));
  EXPECT_EQ(List(kV1), (std::vector<TextVersion>{Version("a.pdf", "p", "k"), Version("b.pdf", "p", "")}));
}

TEST_F(VersionTest, VaultViewsKeepToTheirVault) {
  IndexVersions stores(repo_);
  auto v1 = stores.OpenVersionWriter(Vault{kV1, "", ""});
  auto v2 = stores.OpenVersionReader(Vault{kV2, "", ""});
  ASSERT_TRUE(v1 && v2);
  ASSERT_TRUE((*v1)->SaveVersion(kCtx, Version("a.pdf", "p", "k")));
  // Shows that the save took effect, so the empty answer below is not due to a missing row.
  EXPECT_EQ(List(kV1).size(), 1u);
  auto other = (*v2)->GetVersionsUnder(kCtx, "");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

class ContentHashTest : public VersionTest {
 protected:
  void SetUp() override {
    index_.Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1'), (2, 'V2')");
    // A row as the vault scan writes it: no hash, file id or hash time.
    index_.Exec("INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (1, 'a.pdf', 'pdf', 100, 5000)");
    // Same path, size and time as the first vault's row, so a save that ignored the vault would
    // meet its condition here too.
    index_.Exec("INSERT INTO sources (vault_id, path, kind, size, modified_at) VALUES (2, 'a.pdf', 'pdf', 100, 5000)");
  }
  std::optional<ContentHash> Find(const VaultID& vault, const std::string& path) {
    auto got = repo_.FindContentHash(kCtx, vault, path);
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::nullopt);
  }
  void SaveHash(const VaultID& vault, const ContentHash& hash) {
    auto done = repo_.SaveContentHash(kCtx, vault, hash);
    ASSERT_TRUE(done) << done.error().Message();
  }
};

// The file id has its top bit set, beyond a signed 64-bit integer, and must still read back
// unchanged. The hash time differs from every modification time used, so swapped columns would
// show.
ContentHash Hashed(const std::string& hash, int64_t size, int64_t modified) {
  return ContentHash{.Path = "a.pdf",
                     .Hash = hash,
                     .Size = size,
                     .ModTime = base::Time::FromUnixNanos(modified),
                     .FileID = 0xfedcba9876543210ULL,
                     .HashTime = base::Time::FromUnixNanos(9000)};
}

TEST_F(ContentHashTest, ScannedRowHasNoHashYet) {
  // A source without a hash is still found, with an empty hash; only a missing path or vault gives
  // none.
  EXPECT_EQ(Find(kV1, "a.pdf"),
            (ContentHash{.Path = "a.pdf", .Size = 100, .ModTime = base::Time::FromUnixNanos(5000)}));
  EXPECT_EQ(Find(kV1, "missing.pdf"), std::nullopt);
  EXPECT_EQ(Find(VaultID("V9"), "a.pdf"), std::nullopt);
}

TEST_F(ContentHashTest, SavedOnlyUnderItsCondition) {
  // The stat the row shows: stored, with every field.
  SaveHash(kV1, Hashed("h1", 100, 5000));
  EXPECT_EQ(Find(kV1, "a.pdf"), Hashed("h1", 100, 5000));
  // Another stat and another hash: the file changed since; nothing changes.
  SaveHash(kV1, Hashed("h2", 200, 6000));
  EXPECT_EQ(Find(kV1, "a.pdf"), Hashed("h1", 100, 5000));
  // Another stat with the hash the row holds: the new stat is taken.
  SaveHash(kV1, Hashed("h1", 300, 7000));
  EXPECT_EQ(Find(kV1, "a.pdf"), Hashed("h1", 300, 7000));
  // No row: nothing stored, no failure.
  SaveHash(kV1, ContentHash{.Path = "missing.pdf", .Hash = "h"});
  // Path, hash and file id are those the first vault's row holds, so only the unknown vault keeps
  // this from being stored.
  SaveHash(VaultID("V9"), Hashed("h1", 100, 5000));
  EXPECT_EQ(index_.Int("SELECT count(*) FROM sources"), 2);
  // The other vault's row was never touched.
  EXPECT_EQ(Find(kV2, "a.pdf")->Hash, "");
}

TEST(VersionFailureTest, FailuresSayWhatWasBeingDone) {
  // Neither database was opened, so every call below is expected to fail; taking error() relies on
  // that.
  Repository repo{platform::sqlite::DB(), platform::sqlite::DB()};
  const TextVersion v = Version("a.pdf", "p", "k");
  const std::vector<std::pair<std::string, base::Error>> cases = {
      {"read versions: ", repo.GetVersions(kCtx, kV1, "a.pdf").error()},
      {"read versions: ", repo.GetVersionsUnder(kCtx, kV1, "a").error()},
      {"read versions: ", repo.ListVersions(kCtx, kV1).error()},
      {"save version p/k of a.pdf: ", repo.SaveVersion(kCtx, kV1, v).error()},
      {"remove version p/k of a.pdf: ", repo.RemoveVersion(kCtx, kV1, "a.pdf", "p", "k").error()},
      {"find the content hash of a.pdf: ", repo.FindContentHash(kCtx, kV1, "a.pdf").error()},
      {"save the content hash of a.pdf: ", repo.SaveContentHash(kCtx, kV1, {.Path = "a.pdf"}).error()},
  };
  // Only the start is compared, which leaves the wording of the underlying cause free.
  for (const auto& [prefix, err] : cases) {
    EXPECT_TRUE(err.Message().starts_with(prefix)) << err.Message();
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::version
