/*
 * Covers both functions with tables: the exact prefix for GetPrefix, and for CheckWritable whether
 * the path is accepted, followed by the wording of two refusals.
 */
#include "agents-tools-vault/backend/folder/folder.h"

#include <string>

#include <gtest/gtest.h>

namespace quorl::plugins::agents_tools_vault::backend::folder {
namespace {

TEST(Folder, GetPrefixTable) {
  // "a/./b" and "../x" pin down that inner dots and a leading ".." stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"/", ""},           {"./", ""},          {".", ""},
      {"///", ""},        {"Notes", "Notes/"}, {"/Notes/", "Notes/"}, {"./Notes//", "Notes/"},
      {".//./Notes", "Notes/"}, {"a/./b", "a/./b/"}, {"../x", "../x/"}, {"/././/", ""},
  };
  for (const auto& [folder, prefix] : cases) EXPECT_EQ(GetPrefix(folder), prefix) << folder;
}

TEST(Folder, CheckWritableTable) {
  // ".quorlish/a.md" passes because the whole first part is compared, not its beginning. "a/.." is
  // refused because nothing is left after resolving, and ".Trash/a.md" because letter case is
  // ignored.
  const std::pair<std::string, bool> cases[] = {
      {"Notes/a.md", true},      {"a.md", true},           {"./a/../b.md", true},  {".quorlish/a.md", true},
      {"x/.quorl/a.md", true},   {"/etc/passwd", false},   {"../a.md", false},     {"a/../../b.md", false},
      {".quorl/config", false},  {"./.quorl/x", false},    {".trash/a.md", false}, {".Trash/a.md", false},
      {"a/../.quorl/x", false},  {"", false},              {".", false},           {"a/..", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(CheckWritable(path).has_value(), ok) << path;
  // The messages repeat the path as it was given, which lets the agent recognize its own argument.
  EXPECT_EQ(CheckWritable(".quorl/x").error().Message(),
            ".quorl/x lies in the vault's own folder .quorl, which the tools do not write");
  EXPECT_EQ(CheckWritable("../a.md").error().Message(), "../a.md is outside the vault");
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_vault::backend::folder
