#include "plugin/sdk/server/logs/logs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "plugin/sdk/server/testing/host.h"

namespace quorl::plugin::sdk::server::logs {
namespace {

using base::Context;

TEST(PropertiesTest, JsonTextStaysAndEverythingElseIsEncoded) {
  Properties properties;
  properties["count"] = 3;
  properties["name"] = "word";
  properties["raw"] = R"({"a": [1, 2]})";
  // This text is JSON by itself, so it comes out as 42 without quotes, while word is not JSON and
  // gains them.
  properties["number text"] = "42";
  properties["record"] = nlohmann::json{{"k", true}};
  properties[""] = "no name";
  properties["absent"] = std::nullopt;
  properties["bad"] = std::string("\xff\xfe");  // not UTF-8: cannot be encoded
  // absent and bad have no entry here: one property without a usable value is dropped and the
  // others still come out.
  const std::map<std::string, std::string> want = {
      {"count", "3"},     {"name", "\"word\""},        {"raw", R"({"a": [1, 2]})"},
      {"number text", "42"}, {"record", R"({"k":true})"},
  };
  EXPECT_EQ(EncodeProperties(properties), want);
  EXPECT_TRUE(EncodeProperties({}).empty());
}

TEST(LevelTest, OnlyOneThreeAndFourKeepTheirLevel) {
  // 0, 2 and 7 give the same INFO: a number outside the three named levels is mapped, not refused.
  const std::pair<int, ::quorl::v1::LogLevel> cases[] = {
      {0, ::quorl::v1::LOG_LEVEL_INFO},    {1, ::quorl::v1::LOG_LEVEL_DEBUG}, {2, ::quorl::v1::LOG_LEVEL_INFO},
      {3, ::quorl::v1::LOG_LEVEL_WARNING}, {4, ::quorl::v1::LOG_LEVEL_ERROR}, {7, ::quorl::v1::LOG_LEVEL_INFO},
  };
  for (const auto& [level, wire] : cases) EXPECT_EQ(WireLevel(level), wire) << level;
}

TEST(ClientTest, WritesCarryTheTokenOrNoHeaderAtAll) {
  testing::StandInHost host;
  ASSERT_TRUE(NewClient(host.BaseUrl(), "tok")->Write(Context::Background(), 3, "careful", {{"n", 1}}));
  ASSERT_TRUE(NewClient(host.BaseUrl(), "")->Write(Context::Background(), 4, "no token"));
  auto logs = host.Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].authorization, "Bearer tok");
  EXPECT_EQ(logs[0].entry.level(), ::quorl::v1::LOG_LEVEL_WARNING);
  EXPECT_EQ(logs[0].entry.message(), "careful");
  EXPECT_EQ(logs[0].entry.source(), "");
  EXPECT_EQ(logs[0].entry.properties_json().at("n"), "1");
  // nullopt means that no header came, which differs from a header with an empty value.
  EXPECT_EQ(logs[1].authorization, std::nullopt);

  base::testing::ScopedEnv env;
  env.Set("QUORL_HOST_PORT", std::nullopt);
  auto missing = NewClientFromEnv();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "host: QUORL_HOST_PORT is not set");
  env.Set("QUORL_HOST_PORT", host.Port());
  env.Set("QUORL_PLUGIN_TOKEN", "from-env");
  auto fromEnv = NewClientFromEnv();
  ASSERT_TRUE(fromEnv);
  ASSERT_TRUE((*fromEnv)->Write(Context::Background(), 2, "hello"));
  EXPECT_EQ(host.Logs().back().authorization, "Bearer from-env");
}

TEST(DiagnosticsTest, LinesAtOrAboveTheMinimumLevel) {
  std::vector<std::string> lines;
  SetDiagnosticSink([&lines](std::string_view line) { lines.emplace_back(line); });
  Log(Level::kDebug, "hidden");
  Log(Level::kWarning, "release the process", {{"error", "host: gone away"}});
  SetMinimumLevel(Level::kDebug);
  Log(Level::kDebug, "shown", {{"n", "1"}});
  SetMinimumLevel(Level::kInfo);
  // The sink holds a reference to lines, so it must be replaced before lines goes out of scope.
  SetDiagnosticSink({});
  EXPECT_EQ(lines, (std::vector<std::string>{"level=WARN msg=\"release the process\" error=\"host: gone away\"\n",
                                             "level=DEBUG msg=shown n=1\n"}));
}

}  // namespace
}  // namespace quorl::plugin::sdk::server::logs
