// Text forms for messages, following the verbs the system's messages are
// written with: %s (as is), %q (double-quoted with escapes), %d (decimal),
// %v (natural form: lists as "[a b]", floats shortest), %g (shortest float),
// %x (lower-case hex), %T (a type name given as TypeName), %w (an error's
// text; Errorf keeps it as a cause) and %%. Flags, width and precision are
// accepted for numbers and texts ("%03d", "%.2f", "%-8s").
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorl::base {

// Marks a text as a type name for %T.
struct TypeName {
  std::string_view name;
};

class FormatArg {
 public:
  enum class Kind { kText, kInt, kUint, kFloat, kBool, kError, kTextList, kTypeName };

  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const char* s) : kind_(Kind::kText), text_(s ? s : "") {}
  FormatArg(bool b) : kind_(Kind::kBool), int_(b ? 1 : 0) {}
  template <std::signed_integral T>
  FormatArg(T v) : kind_(Kind::kInt), int_(static_cast<int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FormatArg(T v) : kind_(Kind::kUint), uint_(static_cast<uint64_t>(v)) {}
  template <std::floating_point T>
  FormatArg(T v) : kind_(Kind::kFloat), float_(static_cast<double>(v)) {}
  FormatArg(const Error& e) : kind_(Kind::kError), error_(&e) {}
  FormatArg(const std::vector<std::string>& list) : kind_(Kind::kTextList), list_(list) {}
  FormatArg(TypeName t) : kind_(Kind::kTypeName), text_(t.name) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t int_value() const { return int_; }
  uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }
  const Error& error() const { return *error_; }
  std::span<const std::string> list() const { return list_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  const Error* error_ = nullptr;
  std::span<const std::string> list_;
};

// Formats with the verbs above. A verb that does not fit its argument, or a
// missing argument, prints as "%!v(...)" in the text rather than failing.
std::string VFormat(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return VFormat(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// An error whose message is the formatted text; every %w argument becomes a
// cause, so Is and As see through it.
Error VErrorf(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return VErrorf(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// %q: double quotes around the text; \" \\ \a \b \f \n \r \t \v escaped;
// other control characters and invalid bytes as \xNN; other non-printable
// characters as \uNNNN or \UNNNNNNNN; printable Unicode kept.
std::string Quote(std::string_view text);

// %v of a list of texts: "[a b]".
std::string FormatList(std::span<const std::string> items);

// Shortest float that reads back the same, laid out as Go's %g: "0.4", "1e+06".
std::string FormatFloat(double value);

// Durations as "2s", "1.5ms", "1m30s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace quorl::base
