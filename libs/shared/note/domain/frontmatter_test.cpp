/*
 * Walks one Frontmatter through construction, overwriting, insertion, lookup and erasure, then
 * checks that unsorted members and a std::map give the same sorted entries.
 */
#include "shared/note/domain/frontmatter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorl::shared::note::domain {
namespace {

TEST(FrontmatterTest, KeepsKeysSortedAndUniqueLikeAMap) {
  Frontmatter fm{{"b", yaml::Value::Int(1)}, {"a", yaml::Value::String("x")}, {"b", yaml::Value::Int(2)}};
  ASSERT_EQ(fm.size(), 2u);
  EXPECT_EQ(fm.begin()->first, "a");
  EXPECT_EQ(fm.at("b"), yaml::Value::Int(1));  // the first of a repeated key, as a map keeps it
  EXPECT_TRUE(fm.insert_or_assign("b", yaml::Value::Int(3)).first->second == yaml::Value::Int(3));
  // A refused insert leaves the stored value alone, so "a" keeps its string.
  EXPECT_FALSE(fm.insert({"a", yaml::Value::Null()}).second);
  fm["c"] = yaml::Value::Bool(true);
  // Reading a missing key through [] inserts it with null, which is why "0" leads the key list
  // below and can be erased after it.
  EXPECT_TRUE(fm["0"].is_null());
  std::vector<std::string> keys;
  for (const auto& [key, value] : fm) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"0", "a", "b", "c"}));
  EXPECT_EQ(fm.find("zz"), fm.end());
  EXPECT_EQ(fm.erase("0"), 1u);
  EXPECT_FALSE(fm.contains("0"));

  yaml::Value::Members members = {{"z", yaml::Value::Int(1)}, {"m", yaml::Value::Int(2)}, {"a", yaml::Value::Int(3)}};
  const Frontmatter sorted = Frontmatter::FromUniqueKeys(members);
  // Equality compares entries position by position, so it holds only if z, m, a were reordered to
  // a, m, z.
  EXPECT_EQ(sorted, (Frontmatter{{"a", yaml::Value::Int(3)}, {"m", yaml::Value::Int(2)}, {"z", yaml::Value::Int(1)}}));
  const std::map<std::string, yaml::Value> map = {{"z", yaml::Value::Int(1)}, {"a", yaml::Value::Int(3)}};
  EXPECT_EQ(Frontmatter(map), (Frontmatter{{"a", yaml::Value::Int(3)}, {"z", yaml::Value::Int(1)}}));
}

}  // namespace
}  // namespace quorl::shared::note::domain
