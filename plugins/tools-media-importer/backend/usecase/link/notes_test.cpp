/*
 * Exercises ReadLink and FindByAddress against a MemoryVault, which is passed in as file reader,
 * vault selector and note lookup at once. Each test puts notes into its files map, and the search
 * test also sets link_paths to decide the order in which candidates are offered. Expected errors
 * are checked both by message and by identity with base::Is, since callers may depend on either.
 */
#include "tools-media-importer/backend/usecase/link/notes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "plugin/sdk/host/domain/errors.h"
#include "tools-media-importer/backend/domain/address/address.h"
#include "tools-media-importer/backend/usecase/link/testing/memory_vault.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {
namespace {

namespace host = plugin::sdk::host;
namespace note = shared::note::domain;

using testing::MemoryVault;

// The url is pasted in unquoted, so a caller can pass YAML syntax such as '' to get an empty
// string value.
std::string LinkNote(std::string_view url, std::string_view type = "link") {
  return base::Sprintf("---\nid: 01HV0000000000000000000001\ntype: %s\nurl: %s\n---\n", std::string(type),
                       std::string(url));
}

TEST(ReadLink, ReadsTheAddressThroughNormalisation) {
  MemoryVault vault;
  // Scheme and host are folded to lower case, the default port 443 and the utm_source parameter
  // are dropped, and b=1 stays. The upper-case .MD extension must be accepted too.
  vault.files["a/B.MD"] = LinkNote("HTTPS://Example.com:443/x?utm_source=y&b=1");
  auto link = ReadLink(base::Context::Background(), vault, vault, "a/B.MD");
  ASSERT_TRUE(link.has_value()) << link.error().Message();
  EXPECT_EQ(link->Vault, note::VaultID("V1"));
  EXPECT_EQ(link->Path, "a/B.MD");
  EXPECT_EQ(link->Address, "https://example.com/x?b=1");
  EXPECT_EQ(link->URL, "HTTPS://Example.com:443/x?utm_source=y&b=1");
  // The key is hashed from the normalised address, so different spellings of one address share a
  // key.
  EXPECT_EQ(link->Key, note::HashContent("https://example.com/x?b=1"));
  EXPECT_EQ(link->Key.size(), 64u);
}

TEST(ReadLink, RefusesWhatIsNoLinkNote) {
  MemoryVault vault;
  vault.files["page.md"] = LinkNote("https://example.com", "page");
  vault.files["ftp.md"] = LinkNote("ftp://example.com/f");
  vault.files["empty.md"] = LinkNote("''");
  vault.files["list.md"] = "---\ntype: link\nurl: [a]\n---\n";
  vault.files["x.txt"] = LinkNote("https://example.com");
  // The .md here belongs to a folder, so a check that merely looks for ".md" somewhere in the path
  // would wrongly let it through.
  vault.files["dir.md/file"] = LinkNote("https://example.com");
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"page.md", "page.md: this file is no link note holding a web address"},
      {"ftp.md", "ftp.md: this file is no link note holding a web address: not a web address"},
      {"empty.md", "empty.md: this file is no link note holding a web address"},
      {"list.md", "list.md: this file is no link note holding a web address"},
      {"x.txt", "x.txt: this file is no link note holding a web address"},
      {"dir.md/file", "dir.md/file: this file is no link note holding a web address"},
  };
  for (const Case& c : cases) {
    auto link = ReadLink(base::Context::Background(), vault, vault, c.path);
    ASSERT_FALSE(link.has_value()) << c.path;
    EXPECT_EQ(link.error().Message(), c.message);
    EXPECT_TRUE(base::Is(link.error(), ErrNotALinkNote())) << c.path;
  }
  // One error answers to both identities: the link error and the address error that caused it.
  auto ftp = ReadLink(base::Context::Background(), vault, vault, "ftp.md");
  EXPECT_TRUE(base::Is(ftp.error(), domain::address::ErrNotAWebAddress()));
  auto missing = ReadLink(base::Context::Background(), vault, vault, "gone.md");
  EXPECT_EQ(missing.error(), host::domain::ErrNotFound());  // the host's error, unchanged
}

TEST(FindByAddress, TheFirstMatchInTheHostsOrderAcrossFolders) {
  MemoryVault vault;
  // The query order differs from the address searched for, so this note matches only after
  // normalisation sorts the parameters.
  vault.files["z/first.md"] = LinkNote("https://example.com/a?b=2&a=1");
  vault.files["a/second.md"] = LinkNote("https://example.com/a?a=1&b=2");
  vault.files["bad.md"] = LinkNote("ftp://x");
  vault.files["other.md"] = LinkNote("https://example.com/other");
  // The first two entries must be skipped without ending the search: one has an ftp address, the
  // other has no file. A search in path order would return a/second.md instead.
  vault.link_paths = {"bad.md", "vanished.md", "other.md", "z/first.md", "a/second.md"};
  auto found = FindByAddress(base::Context::Background(), vault, vault, vault, "https://example.com/a?a=1&b=2");
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->Path, "z/first.md");

  // Finding nothing is a success holding an empty optional, not an error.
  auto none = FindByAddress(base::Context::Background(), vault, vault, vault, "https://example.com/none");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
