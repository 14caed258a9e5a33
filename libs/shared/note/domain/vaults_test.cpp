/*
 * Exercises the overlap check, the path test beneath it, the name lookup and the two error
 * classes. The vault list cases start from SampleVaults; the others build their own input. Errors
 * are checked by message, by base::Is and by base::As, also after wrapping.
 */
#include "shared/note/domain/vaults.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace quorl::shared::note::domain {
namespace {

// One vault sits a level deeper, so "/home/u/notes" can contain it without touching the other;
// "Straße" is there for folding beyond ASCII.
Vaults SampleVaults() {
  return Vaults{
      {VaultID("V1"), "Work", "/home/u/work"},
      {VaultID("V2"), "Straße", "/home/u/notes/street"},
  };
}

TEST(VaultsTest, CheckOverlap) {
  const Vaults vaults = SampleVaults();

  auto r = vaults.CheckOverlap("/home/u/work/sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "/home/u/work/sub is inside the vault Work; a vault cannot be inside another vault");
  EXPECT_TRUE(base::Is(r.error(), ErrVaultOverlap()));
  const auto* overlap = base::As<OverlapError>(r.error());
  ASSERT_NE(overlap, nullptr);
  EXPECT_TRUE(overlap->IsInside);
  EXPECT_EQ(overlap->Vault.ID, VaultID("V1"));

  r = vaults.CheckOverlap("/home/u/notes");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "/home/u/notes contains the vault Straße; a vault cannot contain another vault");
  EXPECT_FALSE(base::As<OverlapError>(r.error())->IsInside);

  // Found through wrapping too.
  const base::Error wrapped = base::Errorf("register: %w", r.error());
  EXPECT_TRUE(base::Is(wrapped, ErrVaultOverlap()));
  EXPECT_NE(base::As<OverlapError>(wrapped), nullptr);

  // Shares the text "/home/u/work" but not the folder name, so a plain prefix test would fail
  // here.
  EXPECT_TRUE(vaults.CheckOverlap("/home/u/workshop").has_value());
  EXPECT_TRUE(vaults.CheckOverlap("/home/u/work").has_value());
  EXPECT_TRUE(vaults.CheckOverlap("/elsewhere").has_value());
  // A relative and an absolute path cannot be related, so neither counts as containing the other.
  EXPECT_TRUE(vaults.CheckOverlap("relative/path").has_value());
  // Cleaned before comparing.
  EXPECT_FALSE(vaults.CheckOverlap("/home/u/notes/street/../street/x").has_value());
  // The same folder written with a trailing slash is neither inside nor around it.
  EXPECT_TRUE(vaults.CheckOverlap("/home/u/work/").has_value());
}

TEST(VaultsTest, IsBelow) {
  EXPECT_TRUE(IsBelow("/a/b/c", "/a"));
  EXPECT_FALSE(IsBelow("/a", "/a"));
  EXPECT_FALSE(IsBelow("/a", "/a/b"));
  EXPECT_FALSE(IsBelow("/ab", "/a"));
  // The relative path is "../..b", which climbs; the next case gives "..b", which does not.
  EXPECT_FALSE(IsBelow("/a/..b", "/a/c"));
  EXPECT_TRUE(IsBelow("/a/..b", "/a"));
  EXPECT_FALSE(IsBelow("a", "/a"));
  EXPECT_TRUE(IsBelow("x/y", "x"));
  EXPECT_FALSE(IsBelow("/", "/"));
  EXPECT_TRUE(IsBelow("/x", "/"));
}

TEST(VaultsTest, FindByNameAndFreeName) {
  Vaults vaults = SampleVaults();
  auto [found, ok] = vaults.FindByName("WORK", VaultID());
  EXPECT_TRUE(ok);
  EXPECT_EQ(found.ID, VaultID("V1"));
  // Folding has to turn "ß" into "ss" for this to match.
  EXPECT_TRUE(vaults.FindByName("STRASSE", VaultID()).second);
  // The vault being renamed is left out, so it may take its own name in another case.
  EXPECT_FALSE(vaults.FindByName("work", VaultID("V1")).second);

  EXPECT_EQ(vaults.FreeName("Home", VaultID()), "Home");
  EXPECT_EQ(vaults.FreeName("work", VaultID()), "work 2");
  // With "work 2" taken under folding, the count goes on to 3, and the result keeps the caller's
  // capitals.
  vaults.push_back({VaultID("V3"), "Work 2", "/w2"});
  EXPECT_EQ(vaults.FreeName("WORK", VaultID()), "WORK 3");
  EXPECT_EQ(vaults.FreeName("work", VaultID("V1")), "work");
}

// base::Is must reach both reasons, not just the first, though the message names neither.
TEST(DetailErrorTest, MessageAndReasons) {
  const base::Error a = base::NewError("first");
  const base::Error b = base::NewError("second");
  const base::Error err = base::MakeError<DetailError>("the settings are invalid", std::vector<base::Error>{a, b});
  EXPECT_EQ(err.Message(), "the settings are invalid");
  EXPECT_TRUE(base::Is(err, a));
  EXPECT_TRUE(base::Is(err, b));
  const auto* detail = base::As<DetailError>(base::Errorf("load: %w", err));
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Reasons.size(), 2u);
}

}  // namespace
}  // namespace quorl::shared::note::domain
