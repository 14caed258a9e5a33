/*
 * Builds small archives in temporary trees and runs IsMember and UnpackMember on them. The cases
 * cover which entry is chosen, the name it gets in the folder, and the refusals for a wrong
 * digest, a missing member, unreadable input and an oversized member. Refusals that come after a
 * member was matched also look at the output folder, which has to be empty, temporary files
 * included.
 */
#include "core/kernel/adapter/provision/unpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/hash.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/provision/download.h"
#include "core/kernel/adapter/provision/testing/archives.h"

namespace quorl::core::kernel::adapter::provision {
namespace {

namespace fs = std::filesystem;
using base::testing::TempTree;

using testing::Member;
constexpr auto kFolder = Member::Kind::kFolder;
constexpr auto kLink = Member::Kind::kLink;

// The assertion returns only from this helper: a failed build marks the test as failed, but the
// calling test runs on.
void WriteArchive(const fs::path& path, bool zip, const std::vector<Member>& members) {
  ASSERT_TRUE(testing::WriteArchive(path.string(), zip, members));
}

// A file that cannot be opened reads as empty text, so comparing with non-empty bytes also proves
// that the file is there.
std::string ReadUnpacked(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IsMemberTest, Patterns) {
  struct Case {
    std::string entry, pattern;
    bool want;
  };
  // The first three rows show the leading "./" and the pattern's slash at work; the fourth shows
  // that a pattern with a slash is anchored at the start of the path. The last one holds an
  // unclosed bracket, which must simply not match.
  const std::vector<Case> cases = {
      {"./lib/libfoo.so.1.2", "libfoo.so*", true},
      {"lib/libfoo.so.1.2", "lib/libfoo.so*", true},
      {"./lib/libfoo.so.1.2", "lib/libfoo.so*", true},
      {"x/lib/libfoo.so.1.2", "lib/libfoo.so*", false},
      {"lib/sub/", "sub", true},
      {"lib/libbar.so", "libfoo.so*", false},
      {"a/b", "a/*", true},
      {"a/b/c", "a/*", false},
      {"abc", "[", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsMember(c.entry, c.pattern), c.want) << c.entry << " " << c.pattern;
}

TEST(UnpackTest, FindsTheFirstRegularMemberInBothFormats) {
  const std::string lib = "library bytes";
  // The order matters. The link's own name fits "libfoo.so*" and comes first, so it must be passed
  // over for not being a regular file; "libfoo.so.9" fits too, but comes after the member that
  // should win.
  const std::vector<Member> members = {
      {"./lib/", "", kFolder},
      {"./lib/libfoo.so", "", kLink, "libfoo.so.1.2"},
      {"./lib/libfoo.so.1.2", lib},
      {"./other/libfoo.so.9", "later"},
  };
  // The upper-case name is written as ZIP and checks that the ending is compared without regard to
  // case.
  for (const std::string name : {"pkg.tar.gz", "pkg.zip", "PKG.ZIP"}) {
    SCOPED_TRACE(name);
    TempTree tree;
    const fs::path archive = tree.Path() / name;
    WriteArchive(archive, name != "pkg.tar.gz", members);
    auto got = UnpackMember(base::Context::Background(), archive.string(), "libfoo.so*", base::Sha256Hex(lib),
                            tree.Path().string());
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, (tree.Path() / "libfoo.so.1.2").string());
    EXPECT_EQ(ReadUnpacked(*got), lib);
    // The execute bit comes from the 0755 that WriteMember passes, not from the archive.
    EXPECT_EQ(fs::status(*got).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  }
}

TEST(UnpackTest, NamesAreKeptInsideTheFolder) {
  struct Case {
    std::string entry;
    std::string want_name;  // empty: refused
  };
  // "../../x" is cut to "x", and "a/.." leaves "..", which is cleaned to "_". The pattern "*" also
  // matches names with a leading dot, so the last two entries are turned down by the reserved-name
  // check and not by the matching.
  const std::vector<Case> cases = {
      {"../../x", "x"}, {"a/..", "_"}, {"/etc/passwd", "passwd"}, {"dir/.ready", ""}, {"dir/.tmp.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    TempTree tree;
    // The output folder lies inside the tree, so a file that landed one level up would show in the
    // listing below.
    fs::create_directories(tree.Path() / "out");
    const fs::path archive = tree.Path() / "a.tar.gz";
    WriteArchive(archive, false, {{c.entry, "data"}});
    auto got = UnpackMember(base::Context::Background(), archive.string(), "*", base::Sha256Hex("data"),
                            (tree.Path() / "out").string());
    if (c.want_name.empty()) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find("is a name the folder keeps for itself"), std::string::npos);
      EXPECT_TRUE(fs::is_empty(tree.Path() / "out"));
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, (tree.Path() / "out" / c.want_name).string());
    }
    // Nothing outside the folder but the archive itself.
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(tree.Path())) outside.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order.
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"a.tar.gz", "out"}));
  }
}

TEST(UnpackTest, MismatchedMemberLeavesNothingUnderItsName) {
  TempTree tree;
  fs::create_directories(tree.Path() / "out");
  const fs::path archive = tree.Path() / "a.zip";
  // The digest is compared only at the end of the data, so all 200000 bytes have been handed to
  // the writer before the mismatch is known.
  WriteArchive(archive, true, {{"libfoo.so", std::string(200000, 'x')}});
  auto got = UnpackMember(base::Context::Background(), archive.string(), "libfoo.so", base::Sha256Hex("other"),
                          (tree.Path() / "out").string());
  ASSERT_FALSE(got);
  // The sentinel has to be found through the "unpacking ..." text wrapped around it.
  EXPECT_TRUE(base::Is(got.error(), ErrChecksumMismatch())) << got.error().Message();
  EXPECT_NE(got.error().Message().find("unpacking libfoo.so: "), std::string::npos) << got.error().Message();
  EXPECT_TRUE(fs::is_empty(tree.Path() / "out")) << "no member and no temporary file";
}

TEST(UnpackTest, Refusals) {
  TempTree tree;
  const fs::path archive = tree.Path() / "a.tar.gz";
  WriteArchive(archive, false, {{"dir/", "", kFolder}, {"link", "", kLink, "/etc/passwd"}});
  // The digest plays no part here: the link is skipped before a reader is made, and the walk ends
  // without a match.
  auto got = UnpackMember(base::Context::Background(), archive.string(), "link", "", tree.Path().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), archive.string() + " holds no link");

  const fs::path garbage = tree.Path() / "b.tar.gz";
  std::ofstream(garbage) << "not gzip";
  got = UnpackMember(base::Context::Background(), garbage.string(), "x", "", tree.Path().string());
  ASSERT_FALSE(got);
  // Opening and reading the first header both put the path in front of their error, so the test
  // holds whichever of them fails.
  EXPECT_TRUE(got.error().Message().starts_with(garbage.string() + ": ")) << got.error().Message();

  // A member over the size bound is refused while it is read.
  const fs::path big = tree.Path() / "big.zip";
  WriteArchive(big, true, {{"big.bin", std::string(100000, 'b')}});
  fs::create_directories(tree.Path() / "out");
  // The digest is the right one, so only the bound of 1000 bytes can cause the refusal.
  got = UnpackMember(base::Context::Background(), big.string(), "big.bin", base::Sha256Hex(std::string(100000, 'b')),
                     (tree.Path() / "out").string(), 1000);
  ASSERT_FALSE(got);
  EXPECT_TRUE(fs::is_empty(tree.Path() / "out"));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::provision
