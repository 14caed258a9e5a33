/*
 * Exercises Files on the real file system, with a fresh root from Make in each test that goes away
 * with the object at the test's end. Modes and existence are checked from outside, through stat
 * and std::filesystem, and not through the class itself. Tests that need a scratch folder do their
 * checks inside the callback of WithTempDir, because the folder is gone once that returns.
 */
#include "tools-media-importer/backend/internal/adapter/tempfiles/files.h"

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles {
namespace {

std::unique_ptr<Files> Make(FilesOptions options = {}) {
  auto files = Files::Create(options);
  EXPECT_TRUE(files.has_value()) << files.error().Message();
  return std::move(*files);
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits, so the result compares directly with 0700 or 0600.
  return st.st_mode & 0777;
}

TEST(Files, WorkFilesArePrivateAndGoWithTheFiles) {
  // Declared outside the block so that the root can still be looked for after the Files has been
  // destroyed.
  std::string root;
  std::string path;
  {
    auto files = Make();
    root = files->Root();
    EXPECT_EQ(Mode(root), 0700u);
    auto written = files->WriteTemp("quorl-info-*.json", "{\"a\":1}");
    ASSERT_TRUE(written.has_value()) << written.error().Message();
    path = *written;
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_TRUE(name.starts_with("quorl-info-") && name.ends_with(".json")) << name;
    // A longer name than the pattern without its "*" shows that a number was put in.
    EXPECT_GT(name.size(), std::string("quorl-info-.json").size());
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), root);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(files->ReadFile(path).value_or(""), "{\"a\":1}");
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(Files, WriteTempNeverOpensAnExistingFile) {
  auto files = Make();
  // Every name the pattern can give is taken: the write fails, the file stays.
  const std::string taken = files->Root() + "/fixed";
  std::ofstream(taken) << "mine";
  auto written = files->WriteTemp("fixed", "theirs");
  // A pattern without "*" still gets a number at its end, so it is new.
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(*written, taken);
  EXPECT_EQ(files->ReadFile(taken).value_or(""), "mine");
  // The slash gets the pattern refused before a file is opened.
  EXPECT_FALSE(files->WriteTemp("../escape-*", "x").has_value());
}

TEST(Files, WithTempDirRemovesItsFolderWhateverTheFunctionSays) {
  auto files = Make();
  const base::Error failed = base::NewError("yt-dlp failed");
  // Both outcomes run the same body, as the folder must go after a success and after a failure.
  for (bool fail : {false, true}) {
    std::string seen;
    auto got = files->WithTempDir("quorl-captions-", [&](const std::string& dir) -> base::Result<void> {
      seen = dir;
      EXPECT_EQ(Mode(dir), 0700u);
      std::ofstream(dir + "/a.json3") << "{}";
      // A file and a subfolder inside mean that the removal has to take a whole tree.
      std::filesystem::create_directory(dir + "/sub");
      if (fail) return base::Fail(failed);
      return {};
    });
    EXPECT_EQ(got.has_value(), !fail);
    if (fail) {
      EXPECT_EQ(got.error(), failed);
    }
    // An empty path would mean that the function never ran, and the check below would then pass
    // for nothing.
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(std::filesystem::exists(seen));
  }
}

TEST(Files, ReadDirCopyFileAndJoin) {
  // The small bound applies to ReadFile only: the same 100000 bytes pass through CopyFile and are
  // refused by ReadFile.
  auto files = Make(FilesOptions{.max_read = 100});
  auto ok = files->WithTempDir("d", [&](const std::string& dir) -> base::Result<void> {
    // Written out of order, so the sorted list cannot come from the order of creation. "sub" is a
    // plain file here.
    for (std::string name : {"b.vtt", "a.json3", "C", "sub"}) std::ofstream(dir + "/" + name) << name;
    EXPECT_EQ(files->ReadDir(dir).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"C", "a.json3", "b.vtt", "sub"}));
    // Pieces of at most 32 KiB, in order.
    const std::string big(100000, 'x');
    std::ofstream(dir + "/big") << big;
    std::string copied;
    // Three pieces of 32768 bytes make 98304, so 100000 bytes need at least four, and the order of
    // the pieces matters for the comparison.
    size_t largest = 0;
    auto copy = files->CopyFile(dir + "/big", [&](std::string_view piece) -> base::Result<void> {
      largest = std::max(largest, piece.size());
      copied.append(piece);
      return {};
    });
    EXPECT_TRUE(copy.has_value());
    EXPECT_EQ(copied, big);
    EXPECT_LE(largest, size_t{32} << 10);
    // Work files are outside input: past the bound they are refused.
    EXPECT_FALSE(files->ReadFile(dir + "/big").has_value());
    return {};
  });
  EXPECT_TRUE(ok.has_value());
  // The doubled slash falls together and "b/.." cancels out.
  EXPECT_EQ(files->Join("/tmp/a/", "b/../c.json"), "/tmp/a/c.json");
  EXPECT_EQ(files->Join("a", ""), "a");
  EXPECT_EQ(files->Join("", ""), "");
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles {
namespace {

TEST(Files, SizeOfCountsTheFilesBelowAFolderAndNoLinks) {
  auto files = Make();
  std::error_code ec;
  auto done = files->WithTempDir("quorl-copy-", [&](const std::string& dir) -> base::Result<void> {
    std::filesystem::create_directories(dir + "/deep/er");
    // 1000 bytes here and 24 two folders down make the 1024 expected below, so the count has to go
    // into subfolders.
    std::ofstream(dir + "/a") << std::string(1000, 'a');
    std::ofstream(dir + "/deep/er/b") << std::string(24, 'b');
    // A link to a large file outside counts as nothing.
    std::filesystem::create_symlink("/proc/self/exe", dir + "/link", ec);
    auto size = files->SizeOf(dir);
    EXPECT_TRUE(size) << size.error().Message();
    if (size) {
      EXPECT_EQ(*size, 1024);
    }
    return {};
  });
  EXPECT_TRUE(done);
  // A missing folder is an error and not a size of 0.
  EXPECT_FALSE(files->SizeOf(files->Root() + "/gone"));
}

TEST(Files, RemoveTakesOnlyItsOwnFiles) {
  auto files = Make();
  auto path = files->WriteTemp("quorl-info-*.json", "{}");
  ASSERT_TRUE(path);
  EXPECT_TRUE(files->Remove(*path));
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_TRUE(files->Remove(*path)) << "one that is gone already";
  base::testing::TempTree outside({base::testing::File("keep", "x")});
  const std::string keep = outside.Path("keep").string();
  // Three refusals: a plain path elsewhere, a path that starts with the root but leaves it through
  // "..", and the root itself.
  for (const std::string& bad : {keep, files->Root() + "/../" + std::filesystem::path(keep).filename().string(),
                                 files->Root()}) {
    EXPECT_FALSE(files->Remove(bad)) << bad;
  }
  EXPECT_TRUE(std::filesystem::exists(keep));
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::tempfiles
