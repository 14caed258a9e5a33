/*
 * Runs a Node script that exports the reference's test cases to a JSON file, and loads that file
 * into a list kept for the rest of the process. It also splits the reference's error texts into
 * line, column and message, and sorts parser messages into coarse classes. A failed export shows
 * up as an empty list, so tests must check its size.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "shared/cel/conformance_test.h"

namespace quorl::shared::cel::testing {

const std::vector<SpecCase>& SpecCases() {
  // A function-local static: the script runs on the first call, and later calls return the same
  // vector.
  static const std::vector<SpecCase> cases = [] {
    std::vector<SpecCase> out;
    const std::string modules = std::string(QUORL_SOURCE_DIR) + "/third_party/cel-node/node_modules";
    const std::string script = std::string(QUORL_SOURCE_DIR) + "/libs/shared/cel/testdata/export_cel_spec.cjs";
    // One file per process: ctest runs each test in a process of its own, at once.
    const std::string json_path =
        std::string(QUORL_BINARY_DIR) + "/cel_spec_cases." + std::to_string(::getpid()) + ".json";
    const std::string command = "node '" + script + "' '" + modules + "' '" + json_path + "'";
    if (std::system(command.c_str()) != 0) return out;
    std::stringstream buf;
    {
      std::ifstream in(json_path);
      buf << in.rdbuf();
    }
    std::remove(json_path.c_str());
    // With exceptions turned off, bad or empty JSON gives a discarded value. That is not an array,
    // so the next line returns the empty list.
    const nlohmann::json all = nlohmann::json::parse(buf.str(), nullptr, false);
    if (!all.is_array()) return out;
    // Turns null and other non-strings into "". The keys themselves must exist, because operator[]
    // on a const json object does not allow a missing one.
    auto text = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
    for (const auto& c : all) {
      SpecCase sc;
      sc.file = text(c["file"]);
      sc.suite = text(c["suite"]);
      sc.expr = text(c["expr"]);
      sc.disable_macros = c["disableMacros"].get<bool>();
      sc.container = text(c["container"]);
      sc.type_env = c["typeEnv"];
      sc.ast = text(c["ast"]);
      sc.checked_ast = text(c["checkedAst"]);
      sc.type = text(c["type"]);
      sc.error = text(c["error"]);
      out.push_back(std::move(sc));
    }
    return out;
  }();
  return cases;
}

std::vector<RefError> ParseRefErrors(const std::string& error) {
  std::vector<RefError> out;
  static const std::regex kLine(R"(ERROR: [^:\n]*:(-?\d+):(\d+): ([^\n]*))");
  for (auto it = std::sregex_iterator(error.begin(), error.end(), kLine); it != std::sregex_iterator(); ++it) {
    out.push_back(RefError{std::stoi((*it)[1]), std::stoi((*it)[2]), (*it)[3]});
  }
  return out;
}

std::string ErrorClass(const std::string& m) {
  // The order matters: a message of a narrower class can also contain "Syntax error:", so that
  // general test comes last.
  if (m.find("token recognition error") != std::string::npos) return "lexer";
  if (m.find("missing '") != std::string::npos) return "missing";
  if (m.find("expression recursion limit exceeded") != std::string::npos ||
      m.find("max recursion depth exceeded") != std::string::npos)
    return "recursion";
  if (m.find("input '<EOF>'") != std::string::npos) return "end";
  if (m.find("Syntax error:") != std::string::npos) return "unexpected";
  return m;
}

}  // namespace quorl::shared::cel::testing
