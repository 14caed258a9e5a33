#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorl::base {
namespace {

TEST(JsonTest, StringEscapes) {
  EXPECT_EQ(JsonString("<&>\xE2\x80\xA8\xE2\x80\xA9\xFF"), R"("\u003c\u0026\u003e\u2028\u2029\ufffd")");
  EXPECT_EQ(JsonString("a\"b\\c\n\t\x01"), R"("a\"b\\c\n\t\u0001")");
  EXPECT_EQ(JsonString("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(JsonTest, ArraysOfTextsAndIntegers) {
  EXPECT_EQ(JsonArray(std::vector<std::string>{}), "[]");
  EXPECT_EQ(JsonArray(std::vector<std::string>{"a\"b", "<", std::string("\xff", 1)}), R"(["a\"b","\u003c","\ufffd"])");
  EXPECT_EQ(JsonArray(std::vector<int64_t>{}), "[]");
  EXPECT_EQ(JsonArray(std::vector<int64_t>{1, -2, INT64_MAX}), "[1,-2,9223372036854775807]");
}

TEST(JsonTest, CompactKeepsNumbersAndReescapesStrings) {
  EXPECT_EQ(CompactJson(R"( { "page" : 12 , "x": [1.50, -0e3, true, null], "s": "<\u00e9\/>" } )").value(),
            "{\"page\":12,\"x\":[1.50,-0e3,true,null],\"s\":\"\\u003c\xC3\xA9/\\u003e\"}");
  EXPECT_EQ(CompactJson(R"("\ud83d\ude00")").value(), "\"\xF0\x9F\x98\x80\"");
}

TEST(JsonTest, CompactRefusesInvalidJson) {
  for (std::string_view bad : {"", "{", "[1,]", "01", "1 2", "{\"a\" 1}", "\"\x01\"", "tru", "{'a':1}"}) {
    EXPECT_FALSE(CompactJson(bad)) << bad;
  }
  EXPECT_FALSE(CompactJson(std::string(5000, '[')));
}

TEST(JsonTest, ScanFindsTheEndOfOneValue) {
  EXPECT_EQ(ScanJsonValue(R"(  {"a":[1,2]} ,rest)").value(), 13u);
  EXPECT_EQ(ScanJsonValue("\"x\"y").value(), 3u);
}

}  // namespace
}  // namespace quorl::base
