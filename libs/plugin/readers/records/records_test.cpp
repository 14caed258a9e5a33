/*
 * Checks how Get and RequireObject treat a request's JSON: what reaches the output, what leaves it
 * alone and what throws.
 */
#include "plugin/readers/records/records.h"

#include <string>

#include <gtest/gtest.h>

namespace quorl::plugin::readers::records {
namespace {

TEST(RecordsTest, KeysInAnyCaseAndNullAsNoValue) {
  struct Case {
    const char* json;
    std::string want;
  };
  // A result of "kept" proves that Get did not write to out.
  for (const Case& c : {Case{R"({"path":"a"})", "a"}, Case{R"({"PATH":"b"})", "b"}, Case{R"({"path":null})", "kept"},
                        Case{R"({})", "kept"}, Case{R"({"other":"x"})", "kept"}}) {
    std::string out = "kept";
    Get(nlohmann::json::parse(c.json), "path", out);
    EXPECT_EQ(out, c.want) << c.json;
  }
}

TEST(RecordsTest, OnlyAnObjectIsARequest) {
  EXPECT_NO_THROW(RequireObject(nlohmann::json::object()));
  // Each of these is valid JSON, so the throw comes from RequireObject and not from the parser.
  for (const char* json : {"[]", "1", "\"path\"", "null"}) {
    EXPECT_THROW(RequireObject(nlohmann::json::parse(json)), nlohmann::json::type_error) << json;
  }
  // A member of another type fails the decoding as a type error.
  int n = 0;
  EXPECT_THROW(Get(nlohmann::json::parse(R"({"n":"x"})"), "n", n), nlohmann::json::type_error);
}

}  // namespace
}  // namespace quorl::plugin::readers::records
