/*
 * Pins down how written text becomes an address and back, which roles have an inverse, which URLs
 * count as HTTPS addresses or origins, and which vault a resolved link leads to. The tests are
 * independent of each other; two of them walk a table and print the failing row's text.
 */
#include "shared/note/domain/link.h"

#include <gtest/gtest.h>

namespace quorl::shared::note::domain {
namespace {

TEST(ParseAddressTest, Table) {
  struct Case {
    std::string text;
    std::string scheme;
    std::string value;
  };
  const Case cases[] = {
      {"[[Folder/Note#Part|Shown]]", "name", "Folder/Note"},
      {"  https://example.com/a b  ", "https", "example.com/a b"},
      {"://x", "name", "://x"},
      {"my scheme://x", "name", "my scheme://x"},
      {"[[", "name", ""},
      {"HTTPS://Example.com", "HTTPS", "Example.com"},
      {"9p+x.y-z://v", "9p+x.y-z", "v"},
      {"Note", "name", "Note"},
      {"[[ Note ]]", "name", "Note"},
      {"note://01ARZ3NDEKTSV4RRFFQ69G5FAV", "note", "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {"a|b://c", "name", "a"},
      {"x://y#frag", "x", "y"},
      {"x:// y", "x", " y"},
  };
  for (const Case& c : cases) {
    const Address a = ParseAddress(c.text);
    EXPECT_EQ(a.Scheme, c.scheme) << c.text;
    EXPECT_EQ(a.Value, c.value) << c.text;
  }
}

// GetWritten leaves out the "name" scheme while String spells it out. For other schemes the
// written form parses back to the same address.
TEST(AddressTest, WrittenAndString) {
  const Address name{"name", "Some Note"};
  EXPECT_EQ(name.GetWritten(), "Some Note");
  EXPECT_EQ(name.String(), "name://Some Note");
  const Address web{"https", "example.com/x"};
  EXPECT_EQ(web.GetWritten(), "https://example.com/x");
  EXPECT_EQ(ParseAddress(web.GetWritten()), web);
}

// parent and child swap, jump and ref are their own inverse, and attachment or an empty role gives
// an empty result.
TEST(InverseRoleTest, Pairs) {
  EXPECT_EQ(InverseRole(LinkRole("parent")), "child");
  EXPECT_EQ(InverseRole(LinkRole("child")), "parent");
  EXPECT_EQ(InverseRole(LinkRole("jump")), "jump");
  EXPECT_EQ(InverseRole(LinkRole("ref")), "ref");
  EXPECT_TRUE(InverseRole(LinkRole("attachment")).empty());
  EXPECT_TRUE(InverseRole(LinkRole()).empty());
}

// An origin is an address that stops after host and port, so even a lone "/", "?" or "#" or a user
// part rules it out. The scheme matches in any case.
TEST(URLTest, HTTPSAddressAndOrigin) {
  struct Case {
    std::string text;
    bool address;
    bool origin;
  };
  const Case cases[] = {
      {"https://example.com", true, true},
      {"HTTPS://example.com", true, true},
      {"https://example.com:8443", true, true},
      {"https://[::1]:8443", true, true},
      {"https://example.com/", true, false},
      {"https://example.com/a?b=c#d", true, false},
      {"https://example.com?", true, false},
      {"https://example.com#", true, false},
      {"https://user@example.com", true, false},
      {"https://example.com?x", true, false},
      {"http://example.com", false, false},
      {"https://", false, false},
      {"https:///path", false, false},
      {"https:example.com", false, false},
      {"https://exa mple.com", false, false},
      {"https://example.com:port", false, false},
      {"https://example.com/%zz", false, false},
      {"https://example.com/\n", false, false},
      {"example.com", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHTTPSAddress(c.text), c.address) << c.text;
    EXPECT_EQ(IsHTTPSOrigin(c.text), c.origin) << c.text;
  }
}

// The pair holds the vault the link leads to and whether that differs from the vault asked about.
// An empty ToVault means the asked vault itself, hence V2 and false in the last check.
TEST(ResolvedLinkTest, InVault) {
  ResolvedLink link;
  link.ToVault = VaultID("V1");
  EXPECT_EQ(link.InVault(VaultID("V1")), std::make_pair(VaultID("V1"), false));
  EXPECT_EQ(link.InVault(VaultID("V2")), std::make_pair(VaultID("V1"), true));
  link.ToVault = VaultID();
  EXPECT_EQ(link.InVault(VaultID("V2")), std::make_pair(VaultID("V2"), false));
}

}  // namespace
}  // namespace quorl::shared::note::domain
