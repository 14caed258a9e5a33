/*
 * Writes small vocabulary files into a temporary tree, reads them with Read and checks the
 * resulting table, the joined text and the failures.
 */
#include "engines-transcription/backend/internal/adapter/engine/tokens/tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::tokens {
namespace {

using base::testing::File;
using base::testing::TempTree;

TEST(TokensTest, LinesGiveTheirPiecesByIdAndOthersAreSkipped) {
  // Ids 0, 2 and 3 count, and id 1 has no line, so it holds "". The lines with −1, x1 and three
  // fields are skipped, and the last line is read although no newline ends it.
  TempTree tree({File("tokens.txt", "a 0\nc 2\nneg -1\nword x1\nthree fields 4\n\n<blk> 3")});
  auto pieces = Read(tree.Path("tokens.txt").string());
  ASSERT_TRUE(pieces) << pieces.error().Message();
  EXPECT_EQ(pieces->List(), (std::vector<std::string>{"a", "", "c", "<blk>"}));
  EXPECT_EQ(pieces->GetIndex("<blk>"), 3);
  EXPECT_EQ(pieces->GetIndex("zz"), -1);
}

TEST(TokensTest, WordStartMarksBecomeSpacesAndTheEndsAreTrimmed) {
  TempTree tree({File("tokens.txt", "\xe2\x96\x81Hel 0\nlo 1\n\xe2\x96\x81world 2\n")});
  auto pieces = Read(tree.Path("tokens.txt").string());
  ASSERT_TRUE(pieces);
  // The pieces join to " Hello world", whose leading space is trimmed; 7 lies past the table and
  // −1 below it.
  std::vector<int64_t> ids{0, 1, 2, 7, -1};
  EXPECT_EQ(pieces->GetText(ids), "Hello world");
}

TEST(TokensTest, ALaterLineForAnIdReplacesTheEarlierPiece) {
  TempTree tree({File("tokens.txt", "lo 0\nla 0\n")});
  auto pieces = Read(tree.Path("tokens.txt").string());
  ASSERT_TRUE(pieces);
  EXPECT_EQ(pieces->List(), std::vector<std::string>{"la"});
}

TEST(TokensTest, FilesWithoutPiecesOrWithOverlongLinesFail) {
  // 70000 bytes exceed the limit of 65536, so this line fails the read although its form is valid.
  TempTree tree({File("empty.txt", "just words here\n"), File("long.txt", std::string(70000, 'a') + " 0\n")});
  auto none = Read(tree.Path("empty.txt").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), tree.Path("empty.txt").string() + " names no pieces");
  EXPECT_FALSE(Read(tree.Path("long.txt").string()));
  EXPECT_FALSE(Read(tree.Path("missing.txt").string()));
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::tokens
