/*
 * Holds the embedded declaration against the records used by other tests, and checks that lookups
 * answer for the application even without plugins.
 */
#include "core/kernel/adapter/settings/declaration/declaration.h"

#include <gtest/gtest.h>

#include "core/kernel/adapter/settings/testing/app_declaration.h"

namespace quorl::core::kernel::adapter::settings::declaration {
namespace {

// The built-in text and the records the other tests use are one declaration.
TEST(DeclarationTest, TheBuiltInTextDecodesToTheDeclaredSettings) {
  const AppSettings got = GetAppDeclaration();
  const AppSettings want = testing::AppDeclaration();
  ASSERT_EQ(got.size(), 24u);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << got[i].Key;
  // Numeric defaults must decode as floating point, so that a default written as a whole number
  // has the same kind as one with a fraction.
  for (const Declared& s : got) {
    if (const auto def = domain::settings::DefaultValue(s); def && def->is_number()) {
      EXPECT_TRUE(def->is_number_float()) << s.Key;
    }
  }
}

TEST(DeclarationTest, EachCallGivesAListOfItsOwnAndAppAnswersFirst) {
  AppSettings mine = GetAppDeclaration();
  // Emptying the caller's copy must not reach the shared decoded list.
  mine.clear();
  EXPECT_EQ(GetAppDeclaration().size(), 24u);
  const auto declarations = WithApp(nullptr);
  EXPECT_EQ(declarations("app")->size(), 24u);
  EXPECT_EQ(declarations("org.example.tool"), std::nullopt);
  // The bounds in the message come from the embedded text: 3 lies above the upper bound of 2.
  const base::Error err = domain::settings::CheckValue(declarations, nullptr, {"app", "appearance", "interfaceScale"}, 3);
  EXPECT_EQ(err.Message(), "\"app.appearance.interfaceScale\": 3 is out of range 0.8..2");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::settings::declaration
