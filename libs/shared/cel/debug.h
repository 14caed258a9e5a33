// The debug form of an expression tree: the text the reference implementation's
// tests compare, with what an adorner adds after each node.
#pragma once

#include <optional>
#include <string>

#include "shared/cel/ast.h"

namespace quorl::shared::cel {

// What follows each node's text; none adds nothing at all (not even the
// indentation of a line that starts there).
class Adorner {
 public:
  virtual ~Adorner() = default;
  virtual std::optional<std::string> AfterExpr(const Expr&) const { return std::nullopt; }
  virtual std::optional<std::string> AfterEntry(const Entry&) const { return std::nullopt; }
};

// Adds nothing.
const Adorner& PlainAdorner();
// Adds the node's kind: "^#*expr.Expr_CallExpr#".
const Adorner& KindAdorner();

std::string ToDebugString(const Expr& e, const Adorner& adorner);

// Literal forms of the debug text, shared with other printers.
std::string FormatDouble(double v);
std::string QuoteString(std::string_view s);
std::string QuoteBytes(std::string_view s);

}  // namespace quorl::shared::cel
