#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/manifestjson/reader.h"

namespace {

namespace manifest = quorl::plugin::catalog::manifest;

TEST(EnginesRerankingManifest, DeclaresTheLocalRerankerConnectionAndTheRuntime) {
  auto m = quorl::plugin::catalog::manifestjson::ReadFile(QUORL_ENGINES_RERANKING_MANIFEST);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_TRUE(m->Warnings.empty()) << m->Warnings.front();
  const quorl::base::Error issues = manifest::Validate(*m);
  EXPECT_FALSE(issues) << issues.Message();
  EXPECT_TRUE(m->HasBackend());
  EXPECT_EQ(m->Backend.Entrypoint, "bin/engines-reranking");

  // One connection type, serving what the program serves; its rows choose
  // the model among the ones the program lists.
  const auto& types = m->Contributes.ConnectionTypes;
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].ID, "local");
  EXPECT_EQ(types[0].Operations, (std::vector<std::string>{"llm.rerank", "llm.models", "connections.detected"}));
  EXPECT_TRUE(types[0].Fields.empty()) << "a local reranker needs no address and no key";
  ASSERT_EQ(types[0].RowFields.size(), 1u);
  EXPECT_EQ(types[0].RowFields[0].Key, "model");
  EXPECT_EQ(types[0].RowFields[0].OptionsFrom, "llm.models");

  // The runtime reaches the program in the one variable it reads.
  const auto env = manifest::GetDependencyEnvironment(*m);
  EXPECT_NE(std::find(env.begin(), env.end(), "QUORL_ONNX_RUNTIME_LIB"), env.end());
  // The user's mirror of the model hub reaches it too.
  EXPECT_NE(std::find(env.begin(), env.end(), "HF_ENDPOINT"), env.end());
  const auto needed = manifest::GetDependencyRequirements(*m, "/plugin", manifest::ResolveSettings(*m, nullptr));
  ASSERT_EQ(needed.size(), 1u);
  EXPECT_EQ(needed[0].Kind, "runtime");
  EXPECT_EQ(needed[0].Search, std::vector<std::string>{"${QUORL_ONNX_RUNTIME_LIB}"});
}

}  // namespace
