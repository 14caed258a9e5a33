/*
 * Checks how patterns are expanded, how dependencies are found in folders and in loader-cache
 * text, and how pinned digests filter what is found. Most cases fill in a Discovery by hand and
 * pass it to Locate or Find with a requirement built by Req; Locate is tried on names and file
 * types, Find on digests as well. The files lie in temporary trees, though two Locate cases look
 * at the real machine. A miss is an empty string rather than an error, so expectations compare
 * plain paths.
 */
#include "core/kernel/adapter/provision/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/hash.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/provision/testing/environment.h"

namespace quorl::core::kernel::adapter::provision {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;

testing::MapEnvironment Env(std::map<std::string, std::string> values) {
  return testing::MapEnvironment(std::move(values));
}

DependencyRequirement Req(std::string kind, std::string id) {
  DependencyRequirement req;
  req.Kind = std::move(kind);
  req.ID = std::move(id);
  return req;
}

TEST(ExpandPatternTest, Variables) {
  auto env = Env({{"HOME", "/home/u"}, {"A", "x"}});
  struct Case {
    std::string pattern, want;
    bool complete;
  };
  // The flag turns false when a named variable is unset, though the text is still expanded:
  // "$X/lib" gives "/lib" and false. A lone "$", an unclosed "${A" and "$(...)" are no variables,
  // so they stay as text and count as complete. Wildcards also pass through untouched.
  const std::vector<Case> cases = {
      {"$HOME/lib/*.so", "/home/u/lib/*.so", true},
      {"${HOME}/a$A", "/home/u/ax", true},
      {"${X}/lib", "/lib", false},
      {"$X/lib", "/lib", false},
      {"/a/$/b", "/a/$/b", true},
      {"/a/${A", "/a/${A", true},
      {"$(rm -rf x)", "$(rm -rf x)", true},
  };
  for (const auto& c : cases) {
    auto [got, complete] = ExpandPattern(c.pattern, env);
    EXPECT_EQ(got, c.want) << c.pattern;
    EXPECT_EQ(complete, c.complete) << c.pattern;
  }
}

TEST(FindInSearchTest, SkipsWhatCannotBeUsed) {
  // The folder a/model.bin has the wanted name on purpose: the wildcard matches it as well as
  // b/model.bin, and only the latter is a file.
  TempTree tree({Folder("a/model.bin"), File("b/model.bin", "x"), File("c/other.bin", "y")});
  const std::string root = tree.Path().string();
  auto env = Env({{"ROOT", root}, {"REL", "relative"}});
  // The first pattern would become "/c/other.bin" and the second "relative/c/other.bin"; both are
  // dropped, so the third decides.
  EXPECT_EQ(FindInSearch({"${UNSET}/c/other.bin", "$REL/c/other.bin", "$ROOT/*/model.bin"}, env), root + "/b/model.bin")
      << "unset variables and relative results skipped, the matching folder passed over";
  // An unclosed bracket and a wildcard without matches both count as a plain miss.
  EXPECT_EQ(FindInSearch({"$ROOT/[/x", "$ROOT/none/*"}, env), "");
}

TEST(LocateTest, WindowsCandidatesInFolderOrder) {
  const Platform windows{"windows", "amd64"};
  struct Case {
    std::vector<base::testing::TreeEntry> files;
    std::string kind, name;
    std::string want;  // relative to the tree; empty: not found
  };
  // Folder order outranks name order: foo.dll in d1 beats libfoo.so in d2, while within d1
  // libfoo.so comes before foo.dll. For a binary, tool.exe goes before tool. A model is not looked
  // up by library name, and a folder called libfoo.so is passed over.
  const std::vector<Case> cases = {
      {{File("d1/libfoo.so", ""), File("d1/foo.dll", "")}, "runtime", "foo", "d1/libfoo.so"},
      {{File("d1/foo.dll", ""), File("d2/libfoo.so", "")}, "runtime", "foo", "d1/foo.dll"},
      {{File("d2/libfoo.so.1.2", "")}, "runtime", "foo", "d2/libfoo.so.1.2"},
      {{File("d1/tool", ""), File("d1/tool.exe", "")}, "binary", "tool", "d1/tool.exe"},
      {{File("d1/libfoo.so", "")}, "model", "foo", ""},
      {{Folder("d1/libfoo.so"), File("d2/libfoo.so", "")}, "runtime", "foo", "d2/libfoo.so"},
  };
  for (const auto& c : cases) {
    TempTree tree(c.files);
    Discovery discovery;
    // The leading empty entry must contribute nothing; the expected paths lie in d1 or d2.
    discovery.dirs = {"", (tree.Path() / "d1").string(), (tree.Path() / "d2").string()};
    discovery.platform = windows;
    const std::string got = Locate(discovery, Req(c.kind, c.name));
    EXPECT_EQ(got, c.want.empty() ? "" : (tree.Path() / c.want).string()) << c.want;
  }
}

TEST(LocateTest, LinuxCandidatesAndPlainNames) {
  TempTree tree({File("d/libfoo.so.3", ""), File("d/tool", ""), File("d/tool.exe", "")});
  Discovery discovery;
  // The platform keeps its default here, under which the plain tool is chosen although tool.exe
  // lies beside it.
  discovery.dirs = {(tree.Path() / "d").string()};
  EXPECT_EQ(Locate(discovery, Req("runtime", "foo")), (tree.Path() / "d/libfoo.so.3").string());
  EXPECT_EQ(Locate(discovery, Req("binary", "tool")), (tree.Path() / "d/tool").string());
  DependencyRequirement req = Req("binary", "x");
  req.Metadata["binary"] = "d/tool";
  // Joining this folder and "d/tool" would give an existing file, so the empty answer shows that
  // the two are not joined.
  discovery.dirs = {tree.Path().string()};
  EXPECT_EQ(Locate(discovery, req), "") << "a name with a separator is not looked up";
}

TEST(LocateTest, ProgramOnTheRealPath) {
  Discovery discovery;
  discovery.dirs = GetSystemDirs(Env({{"PATH", "/nonexistent:/usr/bin:/bin"}}));
  // GetSystemDirs keeps a folder that does not exist, in its place; Locate then has to step over
  // it.
  EXPECT_EQ(discovery.dirs.front(), "/nonexistent");
  const std::string got = Locate(discovery, Req("binary", "sh"));
  EXPECT_TRUE(got == "/usr/bin/sh" || got == "/bin/sh") << got;
}

TEST(LocateTest, RuntimeFromTheRealLoaderCache) {
  const std::string listing = ReadLoaderCache();
  if (listing.empty()) GTEST_SKIP() << "no loader cache on this machine";
  const std::string want = FindInLoaderCache(listing, "z");
  ASSERT_FALSE(want.empty()) << "the machine's loader cache lists no libz";
  Discovery discovery;
  // No folders are set, so the answer has to come from the cache text.
  discovery.ldconfig = ReadLoaderCache;
  EXPECT_EQ(Locate(discovery, Req("runtime", "z")), want);
}

TEST(LoaderCacheTest, Lines) {
  // "z" must not match libzz, and of the two libz lines the first wins.
  const std::string listing =
      "123 libs found in cache `/etc/ld.so.cache'\n"
      "\tlibzz.so.1 (libc6,x86-64) => /lib/libzz.so.1\n"
      "\tlibz.so.1 (libc6,x86-64) => /gone/libz.so.1\n"
      "\tlibz.so (libc6,x86-64) => /lib/libz.so\n";
  EXPECT_EQ(FindInLoaderCache(listing, "z"), "/gone/libz.so.1") << "existence is not checked here";
  EXPECT_EQ(FindInLoaderCache("libz.so =>   \n", "z"), "");
  EXPECT_EQ(FindInLoaderCache(std::string(70000, 'a') + "\nlibz.so => /x\n", "z"), "") << "a long line ends the scan";

  // Locate only answers a cached path that is a regular file now.
  Discovery discovery;
  discovery.ldconfig = [] { return std::string("libz.so.1 (x) => /gone/libz.so.1\n"); };
  EXPECT_EQ(Locate(discovery, Req("runtime", "z")), "");
}

TEST(LoaderCacheTest, ProgramsThatFailOrHangGiveNothing) {
  // The first program cannot be started and the second exits with a failure; callers see the same
  // empty text for both.
  EXPECT_EQ(RunLoaderCache({"/nonexistent/ldconfig"}, std::chrono::seconds(5)), "");
  EXPECT_EQ(RunLoaderCache({"/bin/false"}, std::chrono::seconds(5)), "");
  // A program that never ends is killed at its limit.
  TempTree tree({File("hang", "#!/bin/sh\nexec sleep 60\n")});
  ::chmod(tree.Path("hang").c_str(), 0755);
  // The script replaces itself with sleep through exec, so the process killed after 200 ms is the
  // sleeper and no child is left behind.
  EXPECT_EQ(RunLoaderCache({tree.Path("hang").string()}, std::chrono::milliseconds(200)), "");
}

TEST(FindTest, PinnedChecksums) {
  TempTree tree({File("d/libfoo.so", "library")});
  Discovery discovery;
  discovery.dirs = {(tree.Path() / "d").string()};
  const std::string path = (tree.Path() / "d/libfoo.so").string();

  DependencyRequirement req = Req("runtime", "foo");
  EXPECT_EQ(Find(discovery, req), path) << "nothing pinned";
  req.ChecksumSHA256 = base::Sha256Hex("other");
  EXPECT_EQ(Find(discovery, req), "") << "a differing file is ignored";
  req.ChecksumSHA256 = base::Sha256Hex("library");
  EXPECT_EQ(Find(discovery, req), path);

  // A pin on the platform source applies too, the member's for an archive.
  req.ChecksumSHA256.clear();
  // The file on disk is the unpacked member, so MemberSHA256 is compared with it. The archive's
  // own digest differs from the file in both checks below and must not cause a miss.
  quorl::plugin::catalog::manifest::DependencySource source;
  source.Platform = "linux/amd64";
  source.SourceURL = "https://h/pkg.zip";
  source.ChecksumSHA256 = base::Sha256Hex("archive");
  source.ArchiveMember = "libfoo.so";
  source.MemberSHA256 = base::Sha256Hex("other");
  req.Sources = {source};
  EXPECT_EQ(Find(discovery, req), "");
  req.Sources[0].MemberSHA256 = base::Sha256Hex("library");
  EXPECT_EQ(Find(discovery, req), path);
}

TEST(FindTest, DigestsAreCachedUntilTheFileChanges) {
  TempTree tree({File("d/libfoo.so", "library")});
  Discovery discovery;
  discovery.dirs = {(tree.Path() / "d").string()};
  DependencyRequirement req = Req("runtime", "foo");
  req.ChecksumSHA256 = base::Sha256Hex("library");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Find(discovery, req).empty());
  // Three lookups cost one read of the file, since its digest is remembered.
  EXPECT_EQ(discovery.hashes->reads(), 1);
  std::ofstream(tree.Path("d/libfoo.so"), std::ios::trunc) << "changed";
  // "changed" is as long as "library", 7 bytes, so the size alone cannot reveal the new content.
  EXPECT_EQ(Find(discovery, req), "");
  EXPECT_EQ(discovery.hashes->reads(), 2);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::provision
