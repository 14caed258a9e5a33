/*
 * Takes one cache folder through first use, reopening and damage. The secret is not visible from
 * outside, so the test compares digests of the same key: equal means the secret was kept,
 * different means it was replaced. The steps share the folder and depend on their order.
 */
#include "connections-llm/backend/internal/adapter/listkey/listkey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/hash.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::listkey {
namespace {

TEST(KeyerTest, SecretIsKeptOwnerOnlyAndSurvivesARestart) {
  base::testing::TempTree tree;
  const std::string folder = tree.Path("cache").string();
  auto first = Keyer::Open(folder);
  ASSERT_TRUE(first) << first.error().Message();
  const std::string digest = (*first)->Digest("sk-secret");
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_NE(digest, base::Sha256Hex("sk-secret"));  // no plain digest to check a guess against
  EXPECT_NE(digest, (*first)->Digest(""));

  struct stat st{};
  ASSERT_EQ(::stat((folder + "/list-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto again = Keyer::Open(folder);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Digest("sk-secret"), digest);

  // A damaged secret is replaced.
  std::ofstream(folder + "/list-key") << "short";
  // Five characters fail the 64-digit length check, so Open draws a new secret and the same key
  // gets another digest.
  auto replaced = Keyer::Open(folder);
  ASSERT_TRUE(replaced);
  EXPECT_NE((*replaced)->Digest("sk-secret"), digest);

  // Without a folder each run has its own secret.
  auto a = Keyer::Open("");
  auto b = Keyer::Open("");
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->Digest("k"), (*b)->Digest("k"));
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::listkey
