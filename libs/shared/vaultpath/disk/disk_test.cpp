/*
 * Builds a real folder tree with links of several kinds and checks what the disk rules answer for
 * each. Describe turns a Resolve result into a short text, so that paths and refusals can stand in
 * one table. The same links go through both Resolve and LookBeneath, because the two differ on
 * dead links: Resolve takes dangling.md as written, while the folder handle refuses it as
 * kOutside.
 */
#include "shared/vaultpath/disk/disk.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"

namespace quorl::shared::vaultpath::disk {
namespace {

namespace fs = std::filesystem;

// A vault beside an outside folder, with links of every kind.
struct Vault {
  base::testing::TempTree tree;
  std::string root;
  Vault() {
    fs::create_directories(tree.Path("vault/sub"));
    fs::create_directories(tree.Path("vault/.quorl"));
    fs::create_directories(tree.Path("outside/dir"));
    std::ofstream(tree.Path("vault/note.md")) << "n";
    std::ofstream(tree.Path("outside/secret.md")) << "s";
    // The links cover a file and a folder outside, dead targets outside and inside the vault, a
    // link to itself and one to the service folder. Relative targets such as note.md count from
    // the folder that holds the link.
    fs::create_symlink(tree.Path("outside/secret.md"), tree.Path("vault/out.md"));
    fs::create_symlink(tree.Path("outside/dir"), tree.Path("vault/outdir"));
    fs::create_symlink(tree.Path("outside/nothing.md"), tree.Path("vault/dangling.md"));
    fs::create_symlink("note.md", tree.Path("vault/inlink.md"));
    fs::create_symlink("missing.md", tree.Path("vault/dangin.md"));
    fs::create_symlink("loop.md", tree.Path("vault/loop.md"));
    fs::create_symlink(".quorl", tree.Path("vault/applink"));
    // ResolveBelowResolvedRoot and EntryName compare by text with a resolved root, so a temporary
    // folder that is itself reached through a link would otherwise fail every case.
    root = fs::canonical(tree.Path("vault")).string();
  }
};

std::string Describe(const std::expected<Resolved, Failure>& r, const std::string& root) {
  // Cuts the root and its slash off, so the expected texts do not depend on where the tree lies.
  if (r) return "ok " + (r->real == root ? std::string(".") : r->real.substr(root.size() + 1));
  switch (r.error().refusal) {
    case Refusal::kEmpty: return "empty";
    case Refusal::kNotClean: return "not clean";
    case Refusal::kOutside: return "outside " + r.error().cleaned;
    case Refusal::kServiceFolder: return "service folder";
    case Refusal::kSystem: return "system " + r.error().err.Message();
  }
  return "?";
}

TEST(ResolveTest, LinksLeadWhereTheyPointAsFarAsThePathExists) {
  Vault v;
  // The NUL case passes its length, 6, because a plain literal would end at the NUL and become the
  // ordinary path "a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"note.md", "ok note.md"},
      {"inlink.md", "ok note.md"},
      {"sub/new.md", "ok sub/new.md"},
      {"gone/deeper.md", "ok gone/deeper.md"},
      {"out.md", "outside out.md"},
      {"outdir/new.md", "outside outdir/new.md"},
      // Links that lead nowhere are taken as written; the folder handle decides.
      {"dangling.md", "ok dangling.md"},
      {"dangin.md", "ok dangin.md"},
      {"loop.md", "ok loop.md"},
      {"applink/x.json", "service folder"},
      {".QUORL/x.json", "service folder"},
      {"", "empty"},
      {"../x.md", "not clean"},
      {"/etc/passwd", "not clean"},
      {std::string("a\0b.md", 6), "not clean"},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(Describe(Resolve(v.root, path, ".quorl"), v.root), want) << path;
    // Both functions must agree on every case, including those where the second falls back on the
    // first.
    EXPECT_EQ(Describe(ResolveBelowResolvedRoot(v.root, path, ".quorl"), v.root), want) << path;
  }
}

TEST(LookBeneathTest, TheFolderHandleRefusesWhatLeadsOutOrRound) {
  Vault v;
  // The empty path is the vault folder itself, and 300 bytes exceed the 255 that common Linux file
  // systems allow for one name.
  const std::vector<std::pair<std::string, Beneath>> cases = {
      {"note.md", Beneath::kFound},        {"inlink.md", Beneath::kFound},     {"", Beneath::kFound},
      {"gone.md", Beneath::kMissing},      {"dangin.md", Beneath::kMissing},   {"note.md/x", Beneath::kNotFolder},
      {"out.md", Beneath::kOutside},       {"dangling.md", Beneath::kOutside}, {"outdir/x.md", Beneath::kOutside},
      {"loop.md", Beneath::kLoop},         {std::string(300, 'n'), Beneath::kTooLong},
  };
  for (const auto& [rel, want] : cases) EXPECT_EQ(LookBeneath(v.root, rel), want) << rel;
  // The last element itself, a link included, as a move takes it.
  for (const char* link : {"out.md", "dangling.md", "dangin.md", "loop.md"}) {
    EXPECT_EQ(LookBeneath(v.root, link, /*follow_last=*/false), Beneath::kFound) << link;
  }
  // follow_last spares only the last element: outdir is a folder on the way, so it is still
  // followed and leads out.
  EXPECT_EQ(LookBeneath(v.root, "outdir/x.md", /*follow_last=*/false), Beneath::kOutside);
}

TEST(EntryNameTest, TheFoldersThroughTheirLinksTheLastAsItIs) {
  Vault v;
  fs::create_symlink("sub", v.tree.Path("vault/sublink"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"note.md", "note.md"}, {"inlink.md", "inlink.md"}, {"sublink/x.md", "sub/x.md"},
      {"gone/x.md", "gone/x.md"}, {"dangling.md", "dangling.md"}, {"outdir/x.md", "outside"}};
  for (const auto& [path, want] : cases) {
    // The joined path is built by hand, since Resolve would already refuse outdir/x.md and never
    // hand it on.
    auto name = EntryName(v.root, v.root + "/" + path);
    EXPECT_EQ(name ? *name : "outside", want) << path;
  }
}

TEST(RelativeToTest, OnlyTheRootAndBelowIt) {
  // Starts with some text to show that a match on the root itself clears it.
  std::string rel = "kept";
  EXPECT_TRUE(RelativeTo("/v", "/v", &rel));
  EXPECT_EQ(rel, "");
  EXPECT_TRUE(RelativeTo("/v", "/v/a/b", &rel));
  EXPECT_EQ(rel, "a/b");
  EXPECT_TRUE(RelativeTo("/", "/a", &rel));
  EXPECT_EQ(rel, "a");
  // A shared beginning is not enough: /vault is a neighbour of /v, not a folder in it.
  EXPECT_FALSE(RelativeTo("/v", "/vault/a", &rel));
  EXPECT_FALSE(RelativeTo("/v", "/", &rel));
}

}  // namespace
}  // namespace quorl::shared::vaultpath::disk
