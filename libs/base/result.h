// Result<T>: a value or an Error, over std::expected.
#pragma once

#include <expected>
#include <utility>

#include "base/error.h"

namespace quorl::base {

template <typename T = void>
using Result = std::expected<T, Error>;

// Returns the error as an unexpected value: `return Fail(err);`.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// A successful Result<void>.
inline Result<void> Ok() { return {}; }

// The error of a result, or a null error when it succeeded.
template <typename T>
Error ErrorOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

// Ok for a null error, else the error: `return ToResult(Join({a, b}));`.
inline Result<void> ToResult(Error err) {
  if (err) return Fail(std::move(err));
  return Ok();
}

}  // namespace quorl::base

// Returns from the enclosing function when expr fails.
#define QUORL_RETURN_IF_ERROR(expr)                                     \
  do {                                                                  \
    auto&& quorl_result_ = (expr);                                      \
    if (!quorl_result_) return ::quorl::base::Fail(std::move(quorl_result_).error()); \
  } while (0)

#define QUORL_CONCAT_INNER_(a, b) a##b
#define QUORL_CONCAT_(a, b) QUORL_CONCAT_INNER_(a, b)

// `QUORL_ASSIGN_OR_RETURN(auto value, Compute());` declares value from a Result
// or returns its error.
#define QUORL_ASSIGN_OR_RETURN(lhs, expr) \
  QUORL_ASSIGN_OR_RETURN_IMPL_(QUORL_CONCAT_(quorl_result_, __LINE__), lhs, expr)
#define QUORL_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)          \
  auto tmp = (expr);                                          \
  if (!tmp) return ::quorl::base::Fail(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
