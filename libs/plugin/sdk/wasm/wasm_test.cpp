/*
 * Checks the compiled module cache through its public calls, against real folders in a temporary
 * tree. Modules are stored through one cache object and read through a new one wherever the answer
 * has to come from disk, since a new object starts with empty memory. The other cases take the
 * folder away, before construction or after a first store, and expect memory to serve instead. The
 * last test damages a stored file in several ways and expects each to read as absent.
 */
#include "plugin/sdk/wasm/wasm.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"

namespace quorl::plugin::sdk::wasm {
namespace {

namespace fs = std::filesystem;
using base::testing::TempTree;

// Compiled bytes are binary: every byte value, a NUL among them.
std::string Compiled(char seed) {
  std::string bytes;
  // The sum wraps at 256, so 1000 steps pass through every byte value; from 'a', which is 97, step
  // 159 gives the NUL. Different seeds differ at every position.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(seed + i));
  return bytes;
}

TEST(CompilationCacheTest, ModulesOutliveTheProcessInTheReservedFolder) {
  TempTree tree;
  {
    auto cache = NewCompilationCache(tree.Path().string());
    EXPECT_EQ(cache->Folder(), (tree.Path() / kModulesFolder).string());
    EXPECT_EQ(cache->Get("pdfium-v1"), std::nullopt);
    cache->Put("pdfium-v1", Compiled('a'));
    cache->Put("ocr-v2", Compiled('b'));
    EXPECT_EQ(cache->Get("pdfium-v1"), Compiled('a'));
  }
  // The trailing slash is dropped by the constructor, so this names the same folder as before.
  auto later = NewCompilationCache(tree.Path().string() + "/");
  EXPECT_EQ(later->Get("pdfium-v1"), Compiled('a'));
  EXPECT_EQ(later->Get("ocr-v2"), Compiled('b'));
  later->Put("pdfium-v1", Compiled('c'));
  EXPECT_EQ(NewCompilationCache(tree.Path().string())->Get("pdfium-v1"), Compiled('c'));

  struct stat st{};
  ASSERT_EQ(::stat((tree.Path() / kModulesFolder).c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(tree.Path() / kModulesFolder)) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
}

TEST(CompilationCacheTest, WithoutAUsableFolderTheCacheLivesInMemory) {
  TempTree tree({base::testing::File("a-file", "not a folder")});
  // For the last two, mkdir fails because a path component is a regular file, so Folder stays
  // empty.
  const std::vector<std::string> folders = {"", (tree.Path() / "a-file").string(),
                                            (tree.Path() / "a-file" / "below").string()};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    auto cache = NewCompilationCache(folder);
    EXPECT_EQ(cache->Folder(), "");
    EXPECT_EQ(cache->Get("pdfium-v1"), std::nullopt);
    cache->Put("pdfium-v1", Compiled('a'));
    EXPECT_EQ(cache->Get("pdfium-v1"), Compiled('a'));
    // The second store must replace the copy in memory, not keep the first.
    cache->Put("pdfium-v1", Compiled('b'));
    EXPECT_EQ(cache->Get("pdfium-v1"), Compiled('b'));
  }
}

TEST(CompilationCacheTest, AFolderThatFailsLaterFallsBackToMemory) {
  TempTree tree;
  auto cache = NewCompilationCache(tree.Path().string());
  // A cache that began in memory would pass the rest without ever falling back.
  ASSERT_NE(cache->Folder(), "");
  cache->Put("pdfium-v1", Compiled('a'));
  fs::remove_all(cache->Folder());
  // A regular file now stands at the folder's path, so the write fails and Put keeps the bytes in
  // memory, where Get looks first.
  std::ofstream(cache->Folder()) << "in the way";
  cache->Put("pdfium-v1", Compiled('b'));
  EXPECT_EQ(cache->Get("pdfium-v1"), Compiled('b'));
}

TEST(CompilationCacheTest, AModuleFileThatDoesNotReadBackWholeIsAbsent) {
  TempTree tree;
  NewCompilationCache(tree.Path().string())->Put("pdfium-v1", Compiled('a'));
  const fs::path dir = tree.Path() / kModulesFolder;
  // One module makes exactly one file, with no temporary left beside it; the next line relies on
  // this to pick the file.
  ASSERT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  const fs::path file = fs::directory_iterator(dir)->path();
  std::string whole;
  {
    std::ifstream in(file, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    std::string content;
  };
  std::string flipped = whole;
  // Only the last module byte changes, so the head still parses and the digest of the bytes has to
  // catch it.
  flipped.back() ^= 1;
  // The format line is 20 bytes, so 40 bytes end inside the key's digest. In the last case the
  // first 19 characters, up to the version digit, are replaced and the line feed is kept.
  const std::vector<Case> cases = {
      {"cut short", whole.substr(0, whole.size() - 1)},
      {"a byte changed", flipped},
      {"only the head", whole.substr(0, 40)},
      {"empty", ""},
      {"another format", "quorl-wasm-module 2" + whole.substr(19)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(NewCompilationCache(tree.Path().string())->Get("pdfium-v1"), std::nullopt);
  }
  // Another key's file under this key's name.
  NewCompilationCache(tree.Path().string())->Put("ocr-v2", Compiled('b'));
  // The copied file is intact and its bytes match their digest; only the key's digest in its head
  // shows that it belongs to ocr-v2.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path() != file) fs::copy_file(entry.path(), file, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(NewCompilationCache(tree.Path().string())->Get("pdfium-v1"), std::nullopt);
}

}  // namespace
}  // namespace quorl::plugin::sdk::wasm
