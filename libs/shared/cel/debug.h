// The debug form of an expression tree: the text the reference implementation's
// tests compare, with what an adorner adds after each node.
#pragma once

#include <functional>
#include <string>

#include "shared/cel/ast.h"

namespace quorl::shared::cel {

struct Adorner {
  std::function<std::string(const Expr&)> expr;
  std::function<std::string(const Entry&)> entry;
};

// Adds nothing.
Adorner PlainAdorner();
// Adds the node's kind: "^#*expr.Expr_CallExpr#".
Adorner KindAdorner();

std::string ToDebugString(const Expr& e, const Adorner& adorner);

// Literal forms of the debug text, shared with other printers.
std::string FormatDouble(double v);
std::string QuoteString(std::string_view s);
std::string QuoteBytes(std::string_view s);

}  // namespace quorl::shared::cel
