/*
 * Drives Create and FindOrCreate against an in-memory vault and checks both the link they return
 * and what they left behind. One MemoryVault plays each part a LinkVault refers to, so a written
 * note, a store page and a scan request can be read back from its members. Entropy and clock are
 * fakes, so no test leans on real time or randomness. Each test starts from a Fixture of its own,
 * and steps that share one build on the files of the steps before.
 */
#include "tools-media-importer/backend/usecase/link/create.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/testing/fake_clock.h"
#include "tools-media-importer/backend/domain/address/address.h"
#include "tools-media-importer/backend/usecase/link/testing/memory_vault.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {
namespace {

using testing::CountingEntropy;
using testing::MemoryVault;
namespace note = shared::note::domain;

// The maker points at this fixture's entropy and clock, and Vault() returns references to its
// vault, so a Fixture has to stay in place and outlive what it hands out.
struct Fixture {
  MemoryVault vault;
  CountingEntropy entropy;
  base::testing::FakeClock clock;
  Maker maker{"qx.quorl.tools.media.importer", &entropy, clock};
  LinkVault Vault() {
    return LinkVault{vault, vault, vault, vault,
                     [this](const base::Context&, std::vector<std::string> paths) -> base::Result<void> {
                       // Nothing is indexed here; the paths are only kept, so that a test can
                       // check which ones a create asked the host to scan.
                       for (auto& p : paths) vault.scanned.push_back(p);
                       return {};
                     },
                     vault};
  }
};

TEST(Create, AnArticleLinkNote) {
  Fixture f;
  auto made = FindOrCreate(base::Context::Background(), f.maker, f.Vault(), "",
                           "https://example.com/a?utm_source=x&a=1&b=2");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_FALSE(made->second);
  EXPECT_EQ(made->first.Path, "https---example.com-a-a=1&b=2.md");
  EXPECT_EQ(made->first.Address, "https://example.com/a?a=1&b=2");
  const std::string& bytes = f.vault.files_made.at(made->first.Path);
  // The keys in the order id, type, url; no page for an article.
  const size_t id = bytes.find("\nid: "), type = bytes.find("\ntype: link\n"),
               url = bytes.find("\nurl: https://example.com/a?a=1&b=2\n");
  // The three finds are asserted before the order is compared: npos is the largest size_t, so a
  // missing "type" would otherwise still pass as coming after "id".
  ASSERT_NE(id, std::string::npos) << bytes;
  ASSERT_NE(type, std::string::npos) << bytes;
  ASSERT_NE(url, std::string::npos) << bytes;
  EXPECT_LT(id, type);
  EXPECT_LT(type, url);
  EXPECT_EQ(bytes.find("page:"), std::string::npos);
  EXPECT_TRUE(f.vault.store.empty());
  EXPECT_EQ(f.vault.scanned, std::vector<std::string>{made->first.Path});
}

TEST(Create, AVideoLinkGetsItsPlayerPage) {
  Fixture f;
  auto made = Create(base::Context::Background(), f.maker, f.Vault(), "links",
                     "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  // The page is named by the link's key, and the note's "page" property has to name the same file,
  // or the player would not be found from the note.
  const std::string page = made->Key + ".html";
  ASSERT_TRUE(f.vault.store.contains(page));
  EXPECT_NE(f.vault.store.at(page).find("youtube-nocookie.com/embed/dQw4w9WgXcQ"), std::string::npos);
  EXPECT_NE(f.vault.files_made.at(made->Path).find("page: plugin://qx.quorl.tools.media.importer/" + page),
            std::string::npos);
}

TEST(FindOrCreate, FindsTheNoteOfTheAddressOrTheOneMadeMeanwhile) {
  Fixture f;
  // Held by a note in another folder: found, nothing made.
  f.vault.files["elsewhere/x.md"] = "---\ntype: link\nurl: https://example.com/a?b=2&a=1\n---\n";
  // The search goes by the listed link paths; a file that is in the vault but not listed here is
  // not found by it, which the next step makes use of.
  f.vault.link_paths = {"elsewhere/x.md"};
  // The note holds b=2&a=1 and the caller asks for a=1&b=2. They match because addresses are
  // compared in normalised form, not as they were typed.
  auto found = FindOrCreate(base::Context::Background(), f.maker, f.Vault(), "", "https://example.com/a?a=1&b=2");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->second);
  EXPECT_EQ(found->first.Path, "elsewhere/x.md");
  EXPECT_TRUE(f.vault.files_made.empty());

  // Made by another caller after the search (not listed yet): the create
  // fails "already exists" and that note is returned.
  f.vault.link_paths.clear();
  f.vault.files["https---example.com-b.md"] = "---\ntype: link\nurl: https://example.com/b\n---\n";
  auto raced = FindOrCreate(base::Context::Background(), f.maker, f.Vault(), "", "https://example.com/b");
  ASSERT_TRUE(raced.has_value()) << raced.error().Message();
  EXPECT_TRUE(raced->second);
  EXPECT_EQ(raced->first.Path, "https---example.com-b.md");

  // Another note holds the name.
  f.vault.files["https---example.com-c.md"] = "# not a link\n";
  // The file at that name has no link frontmatter, so it cannot be returned as the note of the
  // address, and the error names both the path and the address.
  auto taken = FindOrCreate(base::Context::Background(), f.maker, f.Vault(), "", "https://example.com/c");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().Message(),
            "https---example.com-c.md already exists and is not the link note of https://example.com/c");
}

// An address the fetch would refuse for its local host makes no note; a
// public one is made as ever.
TEST(FindOrCreate, AnAddressOfALocalHostMakesNoNote) {
  // The refused rows cover different spellings of a local host: mixed case with a trailing dot, a
  // name under localhost, IPv6 loopback, an IPv4 address inside IPv6, private and link-local
  // ranges, and a plain number (127 * 2^24 + 1 = 2130706433). The last two rows show that a
  // numeric or named public host still passes.
  const struct {
    const char* address;
    bool refused;
  } cases[] = {
      {"http://127.0.0.1:18081/index.html", true},
      {"http://localhost:8080/", true},
      {"http://LocalHost./a", true},
      {"http://app.localhost/", true},
      {"http://[::1]/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://10.1.2.3/", true},
      {"http://192.168.0.9/x", true},
      {"http://169.254.169.254/latest", true},
      {"http://0.0.0.0/", true},
      {"http://2130706433/", true},  // 127.0.0.1 as the C resolver reads it
      {"http://93.184.215.14/", false},
      {"https://example.com/a", false},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, so that the empty and size checks count only what this address
    // made.
    Fixture f;
    auto made = FindOrCreate(base::Context::Background(), f.maker, f.Vault(), "", c.address);
    if (c.refused) {
      ASSERT_FALSE(made.has_value()) << c.address;
      EXPECT_TRUE(base::Is(made.error(), domain::address::ErrLocalAddress())) << c.address << ": " << made.error().Message();
      EXPECT_TRUE(f.vault.files_made.empty()) << c.address;
      EXPECT_TRUE(f.vault.store.empty()) << c.address;
    } else {
      ASSERT_TRUE(made.has_value()) << c.address << ": " << made.error().Message();
      EXPECT_EQ(f.vault.files_made.size(), 1u) << c.address;
    }
  }
}

TEST(Create, RefusesWhatCannotBeMade) {
  Fixture f;
  EXPECT_EQ(Create(base::Context::Background(), f.maker, f.Vault(), "", "ftp://x").error().Message(),
            "not a web address");
  // The address is fine here; the folder climbs out of the vault root, and that alone must fail
  // the create.
  auto outside = Create(base::Context::Background(), f.maker, f.Vault(), "../up", "https://example.com/");
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(base::Is(outside.error(), plugin::sdk::host::domain::ErrOutsideVault())) << outside.error().Message();
  // A Maker may carry no entropy source; making a note then fails with an error instead of reading
  // through the null pointer.
  Maker no_entropy{"p", nullptr, f.clock};
  auto nothing = Create(base::Context::Background(), no_entropy, f.Vault(), "", "https://example.com/");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().Message(), "no entropy source for a ULID");
  // Holds for all three refusals together, since they share the fixture: none of them got as far
  // as writing a note.
  EXPECT_TRUE(f.vault.files_made.empty());
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
