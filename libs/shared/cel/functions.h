// The implementations of the standard functions, dispatched by the kinds of
// the values they are given (the checker's overloads say what may be called;
// dynamic values are only known here).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "shared/cel/program.h"
#include "shared/cel/value.h"

namespace quorl::shared::cel {

// Arguments are neither errors nor unknowns; a member call's receiver is first.
using Function = Value (*)(std::span<const Value> args, const EvalLimits& limits);

// The implementation of a standard function or operator taking that many
// arguments (a receiver counted), or null.
Function FindFunction(std::string_view name, size_t args);

}  // namespace quorl::shared::cel
