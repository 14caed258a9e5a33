/*
 * Walks one WindowCatalog through a plugin function appearing and going away again, and checks at
 * each step both the functions listed and whether the catalog object was kept or replaced.
 */
#include "core/kernel/container/editor/catalog.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/port/search/testing/functions.h"

namespace quorl::core::kernel::container::editor {
namespace {

namespace sq = domain::searchquery;

TEST(WindowCatalogTest, FollowsThePluginsFunctionsAndKeepsOneCatalogWhileTheyStay) {
  const sq::Function tagged{.Name = "tagged", .Args = {sq::ValueType::kString}, .Result = sq::ValueType::kBool,
                            .Level = sq::Level::kDocument, .PluginID = "tags"};
  port::search::testing::DeclaredFunctions declared;
  const WindowCatalog catalog(&declared);

  const auto builtin = catalog.CurrentCatalog();
  EXPECT_EQ(builtin->Functions, sq::GetBuiltinCatalog());
  // Shared pointers compare by address, so this checks for the same object, not equal contents.
  EXPECT_EQ(catalog.CurrentCatalog(), builtin) << "nothing changed: the same catalog";

  declared.Set({tagged});
  const auto with_plugin = catalog.CurrentCatalog();
  ASSERT_NE(with_plugin, builtin);
  ASSERT_TRUE(with_plugin->FindFunction("tagged"));
  EXPECT_EQ(with_plugin->FindFunction("tagged")->PluginID, "tags");
  EXPECT_FALSE(builtin->FindFunction("tagged")) << "a catalog handed out never changes";
  EXPECT_EQ(catalog.CurrentCatalog(), with_plugin);

  declared.Set({});
  // The emptied list differs from the remembered one, so the catalog is rebuilt without the
  // function.
  EXPECT_FALSE(catalog.CurrentCatalog()->FindFunction("tagged"));

  // With no plugin list nothing was added, yet the first call still builds, because no catalog
  // exists.
  EXPECT_EQ(WindowCatalog(nullptr).CurrentCatalog()->Functions, sq::GetBuiltinCatalog());
}

}  // namespace
}  // namespace quorl::core::kernel::container::editor
