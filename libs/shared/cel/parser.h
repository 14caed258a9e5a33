// The CEL parser: text in, expression tree and issues out.
//
// It needs no environment. It always returns a tree when the text was read at
// all, partial where the text is wrong (kUnspecified nodes stand for what could
// not be built), with the issues in the order found. Its two limits bound every
// later pass over the tree: the nesting of expressions, and the depth of chains
// of selections, indexes, member calls, comparisons and arithmetic.
#pragma once

#include <string_view>
#include <vector>

#include "shared/cel/ast.h"

namespace quorl::shared::cel {

// The deepest nesting accepted whatever a caller asks for, so that no pass over
// a tree recurses without bound: parsing, checking, planning and evaluating the
// deepest tree each fit in a 256 KiB stack (a nested call, the costliest
// level, takes about 3 KiB of it).
inline constexpr int kRecursionCeiling = 64;

struct ParseOptions {
  // has, all, exists, exists_one (and existsOne), map and filter.
  bool macros = true;
  // The deepest nesting; -1 for none (kRecursionCeiling still applies).
  int max_recursion_depth = kRecursionCeiling;
  // The longest text in code points; -1 for none.
  int max_code_points = 100000;
};

struct ParseResult {
  Ast ast;                    // root is null only when the text was refused whole
  std::vector<Issue> issues;  // empty when the text parsed
};

ParseResult Parse(std::string_view text, const ParseOptions& options = {});

// The line starts of a text of code points: 0, then one after each line feed.
SourceLines LinesOf(std::u32string_view runes);

}  // namespace quorl::shared::cel
