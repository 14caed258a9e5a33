/*
 * Parses whole argument lists through CommandLine() and checks both the filled Options and the
 * words left over.
 */
#include "desktop/app/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace quorl::desktop::app {
namespace {

TEST(OptionsTest, EveryFlagReachesItsField) {
  // Mixes one and two dashes, and values given after = or as the next word.
  auto parsed = CommandLine().Parse(std::vector<std::string>{
      "-index", "i.db", "--registry=v.json", "-vault", "Notes", "-interface-scale", "1.5", "--text-scale=0.9",
      "-rebuild-index", "-safe-mode=true", "-version=false", "left", "-index", "ignored"});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  const Options& o = parsed->options;
  EXPECT_EQ(o.index_path, "i.db");
  EXPECT_EQ(o.registry_path, "v.json");
  EXPECT_EQ(o.vault, "Notes");
  EXPECT_EQ(o.interface_scale, 1.5);
  EXPECT_EQ(o.text_scale, 0.9);
  EXPECT_TRUE(o.rebuild_index);
  EXPECT_TRUE(o.safe_mode);
  EXPECT_FALSE(o.show_version);
  // Parsing ends at "left", the first word that is no flag, so the second -index stays here and
  // index_path keeps "i.db".
  EXPECT_EQ(parsed->rest, (std::vector<std::string>{"left", "-index", "ignored"}));
}

TEST(OptionsTest, PluginAfterAFlagIsALeftOverWord) {
  // A bare switch doesn't take the next word as its value.
  auto parsed = CommandLine().Parse(std::vector<std::string>{"-safe-mode", "plugin"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->options.safe_mode);
  EXPECT_EQ(parsed->rest, std::vector<std::string>{"plugin"});
}

}  // namespace
}  // namespace quorl::desktop::app
