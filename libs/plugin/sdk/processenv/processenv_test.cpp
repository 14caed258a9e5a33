/*
 * Tests Process with fixed variables and a string stream in place of standard error, so neither
 * the real environment nor the console matters. Whole output is compared, which also catches extra
 * lines and missing line ends.
 */
#include "plugin/sdk/processenv/processenv.h"

#include <sstream>

#include <gtest/gtest.h>

namespace quorl::plugin::sdk::processenv {
namespace {

TEST(ProcessEnvTest, TheTestSwitchIsOnlyExactlyTrue) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"true", true},  {"TRUE", false}, {"True", false},        {" true", false},
      {"true ", false}, {"1", false},   {"", false},            {std::nullopt, false}};
  for (const auto& [value, want] : cases) {
    std::map<std::string, std::string> vars;
    // Leaves the map empty for the nullopt case, which keeps "unset" apart from "set to an empty
    // text".
    if (value) vars["QUORL_TEST_MOCK_ML"] = *value;
    std::ostringstream err;
    Process p("engines-x", "canned output", FixedEnv(vars), &err);
    EXPECT_EQ(p.IsMockML(), want) << value.value_or("(unset)");
    p.AnnounceMockML();
    EXPECT_EQ(err.str(), want ? "engines-x: QUORL_TEST_MOCK_ML is true: canned output\n" : "");
  }
}

TEST(ProcessEnvTest, ReportsAreOneLineEachAndNameThePlugin) {
  std::ostringstream err;
  Process p("engines-x", "canned output", FixedEnv({{"A", ""}, {"B", "b"}}), &err);
  // An empty error writes nothing, so the expected output starts with the second report.
  p.ReportError("recognize a.pdf", base::Error());
  p.ReportError("recognize a.pdf", base::NewError("no turn"));
  p.Line("close the engine: busy");
  EXPECT_EQ(err.str(), "engines-x: recognize a.pdf: no turn\nengines-x: close the engine: busy\n");
  // "A" is set but empty and "C" is not set; Process::Get gives an empty text for both.
  EXPECT_EQ(p.Get("A"), "");
  EXPECT_EQ(p.Get("B"), "b");
  EXPECT_EQ(p.Get("C"), "");
}

}  // namespace
}  // namespace quorl::plugin::sdk::processenv
