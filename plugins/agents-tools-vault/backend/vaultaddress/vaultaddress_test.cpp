/*
 * Runs tables of cases through CleanPath, Find and CheckNewVault on made-up paths, so no folder
 * has to exist. Each check prints its input, and a failed one does not stop the rest of its table.
 */
#include "agents-tools-vault/backend/vaultaddress/vaultaddress.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_tools_vault::backend::vaultaddress {
namespace {

namespace host = plugin::sdk::host;

host::VaultEntry Entry(std::string id, std::string name, std::string path) {
  host::VaultEntry e;
  e.Vault.ID = host::domain::VaultID(id);
  e.Vault.Name = std::move(name);
  e.Vault.Path = std::move(path);
  return e;
}

TEST(VaultAddress, CleanPathTable) {
  // Covers both fates of a ".." with nothing before it: dropped after a root, kept in a relative
  // path.
  const std::pair<std::string, std::string> cases[] = {
      {"/vaults//notes/", "/vaults/notes"}, {"/vaults/./notes", "/vaults/notes"}, {"/a/b/../c", "/a/c"},
      {"/..", "/"},                         {"a/../..", ".."},                    {"", "."},
      {"/Vaults/Notes", "/Vaults/Notes"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(VaultAddress, FindByIdThenNameThenPath) {
  // The second vault's name is the first one's identifier, so the text "V1" fits both and shows
  // which kind of match wins.
  const std::vector<host::VaultEntry> entries = {
      Entry("V1", "Notes", "/vaults/notes"),
      Entry("V2", "V1", "/vaults/other"),
      Entry("V3", "Third", "/vaults/third"),
  };
  struct Case {
    std::string text;
    std::string id;  // empty: none
  };
  // "/Vaults/third" and "third" differ from the third entry only in letter case and must find
  // nothing.
  const Case cases[] = {
      // An identifier wins over a name equal to it.
      {"V1", "V1"},
      {"Third", "V3"},
      {"/vaults//third/", "V3"},
      {"/vaults/./other", "V2"},
      {"/Vaults/third", ""},
      {"third", ""},
      {"V4", ""},
  };
  for (const Case& c : cases) {
    auto found = Find(entries, c.text);
    EXPECT_EQ(found ? found->Vault.ID.str() : "", c.id) << c.text;
  }
}

TEST(VaultAddress, CheckNewVaultTable) {
  // "/home/ann/../../etc" is judged by what it cleans to, "/etc", and "/home/ann/" as the home
  // folder itself.
  const std::pair<std::string, bool> cases[] = {
      {"/home/ann/Notes", true}, {"/srv/vaults/a", true},  {"notes", false},          {"/", false},
      {"/home/ann", false},      {"/home/ann/", false},    {"/home/ann/.notes", false}, {"/home/ann/a/.git/x", false},
      {"/proc/1", false},        {"/etc", false},          {"/etcetera/x", true},      {"/run/user/1", false},
      {"/home/ann/../../etc", false}, {"/dev/shm/v", false}, {"/boot", false},          {"/sys/x", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(CheckNewVault(path, "/home/ann").has_value(), ok) << path;
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_vault::backend::vaultaddress
