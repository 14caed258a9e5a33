// Text forms for messages, following the verbs the system's messages are
// written with: %s (as is), %q (double-quoted with escapes), %d (decimal),
// %v (natural form: lists as "[a b]", floats shortest), %g (shortest float),
// %x (lower-case hex), %T (a type name given as TypeName), %w (an error's
// text; Errorf keeps it as a cause) and %%. Flags, width and precision are
// accepted for numbers and texts ("%03d", "%.2f", "%-8s").
//
// Sprintf and Errorf check their format against the argument types when the
// program compiles: a verb that does not fit its argument, or a count that
// differs, is a compile error rather than "%!d(BADTYPE)" in a message.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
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

// What a formatting argument is, as the verbs see it.
enum class FormatKind { kText, kInt, kUint, kFloat, kBool, kError, kTextList, kTypeName };

namespace format_internal {

// The kind each argument type formats as; void for a type that cannot be
// formatted. Only exact kinds: a pointer or an enum does not pass as a bool.
template <typename T>
consteval std::optional<FormatKind> KindOf() {
  if constexpr (std::same_as<T, bool>) return FormatKind::kBool;
  else if constexpr (std::same_as<T, TypeName>) return FormatKind::kTypeName;
  else if constexpr (std::derived_from<T, Error>) return FormatKind::kError;
  else if constexpr (std::same_as<T, std::vector<std::string>>) return FormatKind::kTextList;
  else if constexpr (std::convertible_to<const T&, std::string_view>) return FormatKind::kText;
  else if constexpr (std::signed_integral<T>) return FormatKind::kInt;
  else if constexpr (std::unsigned_integral<T>) return FormatKind::kUint;
  else if constexpr (std::floating_point<T>) return FormatKind::kFloat;
  else return std::nullopt;
}

template <typename T>
concept Formattable = KindOf<T>().has_value();

// Whether a verb prints an argument of the kind; mirrors VFormat, so a format
// accepted here never prints "%!".
constexpr bool VerbFits(char verb, FormatKind kind) {
  using K = FormatKind;
  switch (verb) {
    case 's':
    case 'v':
      return true;
    case 'w':
      return kind == K::kError;
    case 'q':
      return kind == K::kText || kind == K::kError || kind == K::kTextList;
    case 'd':
      return kind == K::kInt || kind == K::kUint || kind == K::kBool;
    case 'x':
      return kind == K::kInt || kind == K::kUint || kind == K::kText;
    case 'g':
    case 'f':
    case 'e':
      return kind == K::kFloat || kind == K::kInt;
    case 'T':
      return kind == K::kTypeName;
    case 't':
      return kind == K::kBool;
    default:
      return false;
  }
}

// Never defined as constexpr: reaching one while checking a format makes the
// call a compile error that names the fault.
inline void FormatEndsInsideAVerb() {}
inline void FormatVerbIsUnknown() {}
inline void FormatVerbDoesNotFitItsArgument() {}
inline void FormatHasMoreVerbsThanArguments() {}
inline void FormatHasMoreArgumentsThanVerbs() {}

// Walks the format as VFormat does and checks each verb against its argument.
consteval void CheckFormat(std::string_view format, std::span<const FormatKind> kinds) {
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    while (i < format.size() && (format[i] == '-' || format[i] == '+' || format[i] == ' ' ||
                                 format[i] == '0' || format[i] == '#')) {
      ++i;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    }
    if (i >= format.size()) FormatEndsInsideAVerb();
    const char verb = format[i];
    if (verb == '%') continue;
    if (std::string_view("svwqdxgfeTt").find(verb) == std::string_view::npos) FormatVerbIsUnknown();
    if (next >= kinds.size()) FormatHasMoreVerbsThanArguments();
    if (!VerbFits(verb, kinds[next])) FormatVerbDoesNotFitItsArgument();
    ++next;
  }
  if (next < kinds.size()) FormatHasMoreArgumentsThanVerbs();
}

}  // namespace format_internal

// A format checked when the program compiles against the types of the
// arguments that follow it: the count, and each verb against its argument.
// A format is a literal (or another constant); a text known only at run time
// goes through VFormat.
template <typename... Args>
class BasicFormatString {
 public:
  template <typename S>
    requires std::convertible_to<const S&, std::string_view> && (format_internal::Formattable<Args> && ...)
  consteval BasicFormatString(const S& text) : text_(text) {
    constexpr FormatKind kinds[] = {*format_internal::KindOf<Args>()..., FormatKind::kText};
    format_internal::CheckFormat(text_, std::span<const FormatKind>(kinds, sizeof...(Args)));
  }

  std::string_view get() const { return text_; }

 private:
  std::string_view text_;
};

// The format parameter of Sprintf and Errorf; type_identity keeps the
// argument types deduced from the arguments alone.
template <typename... Args>
using FormatString = BasicFormatString<std::type_identity_t<Args>...>;

class FormatArg {
 public:
  using Kind = FormatKind;

  template <typename T>
    requires format_internal::Formattable<T>
  FormatArg(const T& v) {
    constexpr Kind kind = *format_internal::KindOf<T>();
    kind_ = kind;
    if constexpr (kind == Kind::kText) {
      if constexpr (std::is_pointer_v<T>) text_ = v ? std::string_view(v) : std::string_view();
      else text_ = std::string_view(v);
    } else if constexpr (kind == Kind::kBool) {
      int_ = v ? 1 : 0;
    } else if constexpr (kind == Kind::kInt) {
      int_ = static_cast<int64_t>(v);
    } else if constexpr (kind == Kind::kUint) {
      uint_ = static_cast<uint64_t>(v);
    } else if constexpr (kind == Kind::kFloat) {
      float_ = static_cast<double>(v);
    } else if constexpr (kind == Kind::kError) {
      error_ = &v;
    } else if constexpr (kind == Kind::kTextList) {
      list_ = v;
    } else {
      text_ = v.name;
    }
  }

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

// Formats a format known only at run time with the verbs above. A verb that
// does not fit its argument, or a missing argument, prints as "%!v(...)" in
// the text rather than failing.
std::string VFormat(std::string_view format, std::span<const FormatArg> args);

template <format_internal::Formattable... Args>
std::string Sprintf(FormatString<Args...> format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return VFormat(format.get(), std::span<const FormatArg>(list, sizeof...(Args)));
}

// An error whose message is the formatted text; every %w argument becomes a
// cause, so Is and As see through it.
Error VErrorf(std::string_view format, std::span<const FormatArg> args);

template <format_internal::Formattable... Args>
Error Errorf(FormatString<Args...> format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return VErrorf(format.get(), std::span<const FormatArg>(list, sizeof...(Args)));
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
