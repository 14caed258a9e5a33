/*
 * Checks which spellings of a model id Find accepts and the numbers it returns for them.
 */
#include "connections-llm/backend/domain/embeddingmodel/embeddingmodel.h"

#include <gtest/gtest.h>

namespace quorl::plugins::connections_llm::backend::domain::embeddingmodel {
namespace {

TEST(EmbeddingModelTest, Find) {
  struct Case {
    std::string id;
    int32_t width;  // 0: not found
    int32_t max_tokens;
  };
  // Short names work where the table lists them, as for the "text-embedding" models; "bge-m3" and
  // "qwen3-embedding-8b" without their prefix are unknown.
  const Case cases[] = {
      {"Text-Embedding-3-LARGE", 3072, 8191}, {" text-embedding-3-small ", 1536, 8191},
      {"openai/text-embedding-ada-002", 1536, 8191}, {"BAAI/bge-m3", 1024, 8192},
      {"bge-m3", 0, 0}, {"qwen3-embedding-8b", 0, 0}, {"qwen/qwen3-embedding-8b", 4096, 32768},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    auto got = Find(c.id);
    // Width 0 marks a miss, so max_tokens is not compared in those rows.
    if (c.width == 0) {
      EXPECT_FALSE(got) << c.id;
      continue;
    }
    ASSERT_TRUE(got) << c.id;
    EXPECT_EQ(got->Width, c.width) << c.id;
    EXPECT_EQ(got->MaxTokens, c.max_tokens) << c.id;
    EXPECT_EQ(got->Pooling, "cls");
  }
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::domain::embeddingmodel
