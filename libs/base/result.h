// Result<T>: a value or an Error, over std::expected.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace quorl::base {

// A std::expected that must be looked at: libstdc++ does not mark expected
// [[nodiscard]], and a dropped Result is a dropped error. The build turns an
// ignored Result into a compile error; to drop one on purpose, write
// `(void)f();  // why it may fail unseen`.
template <typename T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  // From a plain expected, such as the result of a monadic call.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(other)) {}
};

// Comparisons spelt out for Result: expected's own would take a Result on the
// right for a plain value and recurse, and compete with their reversed forms.
// Every side is deduced, so nothing converts to a Result to get here.
template <typename T, typename U>
bool operator==(const Result<T>& a, const Result<U>& b) {
  return static_cast<const std::expected<T, Error>&>(a) == static_cast<const std::expected<U, Error>&>(b);
}

template <typename T>
inline constexpr bool kIsResult = false;
template <typename T>
inline constexpr bool kIsResult<Result<T>> = true;

template <typename T, typename U>
  requires(!kIsResult<U> && !std::is_void_v<T>)
bool operator==(const Result<T>& a, const U& value) {
  return static_cast<const std::expected<T, Error>&>(a) == value;
}

// Returns the error as an unexpected value: `return Fail(err);`.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// What a run made, kept also when it failed part way: a scan that stops
// still reports the notes it saved. Err is null when the run finished. Use
// Result<T> where nothing of a failed run is worth keeping.
template <typename T>
struct [[nodiscard]] Partial {
  T Value{};
  Error Err;

  bool ok() const { return !Err; }
  friend bool operator==(const Partial&, const Partial&) = default;
};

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
