// The parser against the reference implementation's parse results.
#include <gtest/gtest.h>

#include "shared/cel/conformance_test.h"
#include "shared/cel/debug.h"
#include "shared/cel/parser.h"

namespace quorl::shared::cel {
namespace {

using testing::ErrorClass;
using testing::ParseRefErrors;
using testing::SpecCases;

// Why a case is left out, or empty when it is compared.
std::string ParserExcluded(const testing::SpecCase& c) {
  const std::string& e = c.expr;
  if (e.find(".?") != std::string::npos || e.find("[?") != std::string::npos ||
      e.find("{?") != std::string::npos || e.find(", ?") != std::string::npos ||
      e.find("optional.") != std::string::npos || e.find(".or(") != std::string::npos ||
      e.find(".orValue(") != std::string::npos)
    return "optional syntax";
  if (e.find('`') != std::string::npos) return "backquoted names";
  if (c.file == "comprehension") return "extension macros (two-variable comprehensions, cel.bind)";
  if (e.find("cel.bind(") != std::string::npos || e.find("cel.block(") != std::string::npos ||
      e.find("transformList") != std::string::npos || e.find("transformMap") != std::string::npos ||
      e.find("sortBy(") != std::string::npos || e.find("optMap(") != std::string::npos ||
      e.find("optFlatMap(") != std::string::npos)
    return "extension macros";
  // Both refusals stand; the reference's recovery words them differently.
  if (e == "--") return "the reference reports no viable alternative where this parser reports the end of input";
  if (c.error.find("error recovery token lookahead limit") != std::string::npos)
    return "the reference stops at its error-recovery lookahead limit; this parser reports the first refused character";
  return "";
}

TEST(ParserConformanceTest, TreesAndErrorsMatchTheReference) {
  const auto& cases = SpecCases();
  // Stops here when the export is short, because the loop would otherwise run over few or no
  // cases.
  ASSERT_GT(cases.size(), 2000u) << "the exported test data is missing; run scripts/setup";
  size_t compared = 0;
  size_t failed = 0;
  for (const auto& c : cases) {
    if (!ParserExcluded(c).empty()) continue;
    // A case with no expected tree is compared only when it comes from the parsing file and names
    // an error.
    if (c.ast.empty() && (c.file != "parsing" || c.error.empty())) continue;
    ParseOptions options;
    options.macros = !c.disable_macros;
    // The parser's own ceiling of 64 still applies, so 250 in effect asks for 64.
    options.max_recursion_depth = c.file == "parsing" ? 32 : 250;
    const ParseResult r = Parse(c.expr, options);
    ++compared;
    if (!c.ast.empty()) {
      // A text refused whole has a null root. It becomes an empty string, which cannot equal the
      // non-empty tree wanted here, so it is reported as a mismatch and nothing null is read.
      std::string got = r.ast.root ? ToDebugString(*r.ast.root, KindAdorner()) : "";
      if (!r.issues.empty() || got != c.ast) {
        // The count goes up before the cap is tested, so the total stays exact while at most 40
        // failures are printed.
        if (++failed <= 40) {
          ADD_FAILURE() << c.suite << ": " << c.expr << "\n want: " << c.ast << "\n got:  " << got
                        << (r.issues.empty() ? "" : "\n issue: " + r.issues[0].message);
        }
      }
      continue;
    }
    // want[0] is read below, so an error text that yields no entries must end the test here.
    const auto want = ParseRefErrors(c.error);
    ASSERT_FALSE(want.empty()) << c.error;
    if (r.issues.empty()) {
      if (++failed <= 40) ADD_FAILURE() << c.suite << ": " << c.expr << " parsed; want " << c.error;
      continue;
    }
    const Issue& first = r.issues[0];
    // Columns count from 0 in this parser and from 1 in the reference, so column 4 here matches 5
    // there. When the reference gives a negative line, the error has no place and the column is
    // not compared.
    const bool same_place = first.location.line == want[0].line &&
                            (want[0].line < 0 || first.location.column + 1 == want[0].column);
    // Messages are compared by class, so a different wording within one class still passes.
    if (!same_place || ErrorClass(first.message) != ErrorClass(want[0].message)) {
      if (++failed <= 40) {
        ADD_FAILURE() << c.suite << ": " << c.expr << "\n want: " << want[0].line << ":" << want[0].column << " "
                      << want[0].message << "\n got:  " << first.location.line << ":" << first.location.column + 1
                      << " " << first.message;
      }
    }
  }
  EXPECT_EQ(failed, 0u) << "of " << compared;
  // Guards against exclusions that grow until little is compared and the test passes on a handful
  // of cases.
  EXPECT_GT(compared, 2000u);
}

}  // namespace
}  // namespace quorl::shared::cel
