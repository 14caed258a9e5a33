#include "core/kernel/container/editor/catalog.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/kernel/domain/searchquery/catalog.h"

namespace quorl::core::kernel::container::editor {
namespace {

namespace sq = domain::searchquery;

TEST(WindowCatalogTest, FollowsThePluginsFunctionsAndKeepsOneCatalogWhileTheyStay) {
  const sq::Function tagged{.Name = "tagged", .Args = {sq::ValueType::kString}, .Result = sq::ValueType::kBool,
                            .Level = sq::Level::kDocument, .PluginID = "tags"};
  std::vector<sq::Function> declared;
  auto catalog = WindowCatalog([&] { return declared; });

  const auto builtin = catalog();
  EXPECT_EQ(builtin->Functions, sq::GetBuiltinCatalog());
  EXPECT_EQ(catalog(), builtin) << "nothing changed: the same catalog";

  declared = {tagged};
  const auto with_plugin = catalog();
  ASSERT_NE(with_plugin, builtin);
  ASSERT_TRUE(with_plugin->FindFunction("tagged"));
  EXPECT_EQ(with_plugin->FindFunction("tagged")->PluginID, "tags");
  EXPECT_FALSE(builtin->FindFunction("tagged")) << "a catalog handed out never changes";
  EXPECT_EQ(catalog(), with_plugin);

  declared.clear();
  EXPECT_FALSE(catalog()->FindFunction("tagged"));

  EXPECT_EQ(WindowCatalog(nullptr)()->Functions, sq::GetBuiltinCatalog());
}

}  // namespace
}  // namespace quorl::core::kernel::container::editor
