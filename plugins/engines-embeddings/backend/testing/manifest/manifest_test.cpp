#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/manifestjson/reader.h"

namespace {

namespace manifest = quorl::plugin::catalog::manifest;

TEST(EnginesEmbeddingsManifest, DeclaresTheSearchSourceItsSettingsAndTheRuntime) {
  auto m = quorl::plugin::catalog::manifestjson::ReadFile(QUORL_ENGINES_EMBEDDINGS_MANIFEST);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_TRUE(m->Warnings.empty()) << m->Warnings.front();
  const quorl::base::Error issues = manifest::Validate(*m);
  EXPECT_FALSE(issues) << issues.Message();
  EXPECT_TRUE(m->HasCapability("search.source"));
  EXPECT_TRUE(m->HasPermission("index:read"));
  EXPECT_TRUE(m->HasBackend());
  // The model connection is the rows of its setting, which also let it call them.
  EXPECT_TRUE(manifest::ListConnectionsUse(*m).empty());

  // The settings the model server reads, with its defaults.
  const auto values = manifest::ResolveSettings(*m, nullptr);
  EXPECT_EQ(values.at("source"), "local");
  EXPECT_EQ(values.at("chunkTokens"), 256);
  EXPECT_EQ(values.at("minChunkLength"), 40);

  // The runtime's place reaches the program in the variable it reads, and a
  // runtime the user named there is found on the machine.
  const auto env = manifest::GetDependencyEnvironment(*m);
  EXPECT_NE(std::find(env.begin(), env.end(), "QUORL_ONNX_RUNTIME_LIB"), env.end());
  // The user's mirror of the model hub reaches it too.
  EXPECT_NE(std::find(env.begin(), env.end(), "HF_ENDPOINT"), env.end());
  const auto needed = manifest::GetDependencyRequirements(*m, "/plugin", values);
  ASSERT_EQ(needed.size(), 1u);
  EXPECT_EQ(needed[0].Kind, "runtime");
  EXPECT_EQ(needed[0].Metadata.at("envVar"), "QUORL_ONNX_RUNTIME_LIB");
  EXPECT_EQ(needed[0].Search, std::vector<std::string>{"${QUORL_ONNX_RUNTIME_LIB}"});
}

}  // namespace
