// The cases of the reference implementation's tests (npm @bufbuild/cel-spec),
// exported to JSON by testdata/export_cel_spec.cjs, and what they are compared by.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorl::shared::cel::testing {

struct SpecCase {
  std::string file;  // parsing, checking, comprehension, conformance
  std::string suite;
  std::string expr;
  bool disable_macros = false;
  std::string container;
  nlohmann::json type_env;
  std::string ast;  // empty when the reference refused the text
  std::string checked_ast;
  std::string type;
  std::string error;
};

// Runs the export script once per process; fails the test when it cannot.
const std::vector<SpecCase>& SpecCases();

// The first "L:C" of a reference error text ("ERROR: <input>:1:5: ...").
struct RefError {
  int line = 0;
  int column = 0;  // from 1
  std::string message;
};
std::vector<RefError> ParseRefErrors(const std::string& error);

// The class of a parser error message: lexer, missing, recursion, end, unexpected,
// or the message itself for the others.
std::string ErrorClass(const std::string& message);

}  // namespace quorl::shared::cel::testing
