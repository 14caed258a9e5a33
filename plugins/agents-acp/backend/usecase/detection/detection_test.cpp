/*
 * Checks detection against a made-up machine: a temporary tree with its own home and search path,
 * filled with stub programs that are looked up but not run. A second test leaves the search out.
 */
#include "agents-acp/backend/usecase/detection/detection.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agents-acp/backend/testing/stub.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/process/lookpath.h"

namespace quorl::plugins::agents_acp::backend::usecase::detection {
namespace {

TEST(DetectionTest, ReportsTheInstalledAgentsInTableOrder) {
  base::testing::TempTree tree;
  std::string home = tree.Path().string() + "/home";
  std::filesystem::create_directories(home + "/bin");
  std::filesystem::create_directories(tree.Path().string() + "/opt");
  testing::Stub stub(tree.Path().string());
  // Installed out of table order, one under home and one elsewhere, and a
  // program the table does not know.
  stub.Install(tree.Path().string() + "/opt", "opencode");
  stub.Install(home + "/bin", "gemini");
  stub.Install(home + "/bin", "not-an-agent");
  std::string path = home + "/bin:" + tree.Path().string() + "/opt";
  // The search uses only the given path, so agents really installed on the machine running the
  // test cannot change the result.
  Detection detection([path](std::string_view name) { return plugin::agents::process::LookPathIn(name, path); }, home);

  auto found = detection.DetectConnections(base::Context::Background(), {});
  ASSERT_TRUE(found);
  // Three programs are installed but two are known, so the third must be left out.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].Name, "Gemini CLI");
  EXPECT_EQ((*found)[0].Fields, (std::map<std::string, std::string>{{"program", "gemini"}}));
  // Only the shown path is shortened; the program field above keeps the bare name.
  EXPECT_EQ((*found)[0].Path, "~/bin/gemini");
  EXPECT_EQ((*found)[1].Name, "OpenCode");
  EXPECT_EQ((*found)[1].Fields, (std::map<std::string, std::string>{{"program", "opencode"}}));
  EXPECT_EQ((*found)[1].Path, tree.Path().string() + "/opt/opencode");
}

TEST(DetectionTest, WithoutASearchNothingIsFound) {
  // A null function makes an empty LookPath, which must give an empty success and not a call or an
  // error.
  Detection detection(nullptr, "");
  auto found = detection.DetectConnections(base::Context::Background(), {});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::usecase::detection
