/*
 * Renders printf-style formats over typed arguments and lays out quoted text, lists, floats and
 * durations as Go does. Format parses each directive into a Spec, Render turns one argument into
 * text, and Pad fits that text to the width. Mismatches never throw: they leave a "%!" marker in
 * the output and formatting goes on. VErrorf runs the same loop but also collects the errors given
 * to %w, which become the causes of the new error.
 */
#include "base/format.h"

#include <unicode/uchar.h>

#include "base/unicode.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace quorl::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable as Go defines it: letters, marks, numbers, punctuation, symbols
// and the ASCII space.
bool IsPrint(int32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  // Past ASCII the Unicode category decides. Separators, controls, format characters and
  // unassigned code points fall to the default, so a no-break space is not printable.
  switch (u_charType(r)) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION: case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

// Writes exactly the given number of digits, highest first, with leading zeros: v = 10 with 4
// digits gives "000a".
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// One parsed directive. A width or precision of -1 means none was written, which differs from an
// explicit 0: "%.0f" drops the decimals, "%f" keeps six.
struct Spec {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

// Width is a minimum counted in bytes; a longer body is never cut.
void Pad(std::string& out, std::string_view body, const Spec& spec) {
  const int len = static_cast<int>(body.size());
  // Also covers the absent width, since -1 is below any length.
  if (spec.width <= len) {
    out += body;
    return;
  }
  const size_t fill = static_cast<size_t>(spec.width - len);
  // Left alignment is tested first, so "-" overrides "0" and the fill on the right is spaces.
  if (spec.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (spec.zero && !body.empty() && (body[0] == '-' || body[0] == '+')) {
    // The sign goes before the zeros: "-5" at width 4 becomes "-005" and not "00-5".
    out += body[0];
    out.append(fill, '0');
    out += body.substr(1);
  } else {
    out.append(fill, spec.zero ? '0' : ' ');
    out += body;
  }
}

std::string FormatInt(int64_t v, const Spec& spec, int base) {
  // Room for 64 binary digits, the longest form a 64-bit value can take.
  char buf[72];
  const bool negative = v < 0;
  // Negating as unsigned is well defined even for the smallest int64_t, whose magnitude does not
  // fit the signed type.
  const uint64_t magnitude = negative ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  std::string digits(buf, end);
  // For integers the precision is a minimum number of digits, with the sign not counted: -7 with
  // precision 3 gives "-007".
  if (spec.precision >= 0 && static_cast<int>(digits.size()) < spec.precision) {
    digits.insert(0, spec.precision - digits.size(), '0');
  }
  std::string out;
  if (negative) out += '-';
  else if (spec.plus) out += '+';
  else if (spec.space) out += ' ';
  out += digits;
  return out;
}

std::string FormatUint(uint64_t v, const Spec& spec, int base) {
  char buf[72];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string out;
  if (spec.plus) out += '+';
  out.append(buf, end);
  return out;
}

std::string FormatFixedOrExp(double v, const Spec& spec) {
  char fmt[16];
  // Builds a C format at run time. With plus set, precision 2 and verb f it is "%+.2f". Width is
  // left out on purpose, as Pad applies it to the result.
  std::snprintf(fmt, sizeof fmt, "%%%s%s.%d%c", spec.plus ? "+" : "", spec.space ? " " : "",
                spec.precision < 0 ? 6 : spec.precision, spec.verb);
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string HexOfText(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// With an argument the marker reads like "%!d(BADTYPE)"; a null arg means the list ran out and
// gives "%!d(MISSING)".
void AppendBad(std::string& out, char verb, const FormatArg* arg) {
  out += "%!";
  out += verb;
  out += arg ? "(BADTYPE)" : "(MISSING)";
}

// The default form of each kind, used by %s, %v and %w.
std::string NaturalText(const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kText:
    case FormatArg::Kind::kTypeName:
      return std::string(arg.text());
    case FormatArg::Kind::kInt:
      return std::to_string(arg.int_value());
    case FormatArg::Kind::kUint:
      return std::to_string(arg.uint_value());
    case FormatArg::Kind::kFloat:
      return FormatFloat(arg.float_value());
    case FormatArg::Kind::kBool:
      return arg.int_value() ? "true" : "false";
    case FormatArg::Kind::kError:
      return arg.error() ? arg.error().Message() : "<nil>";
    case FormatArg::Kind::kTextList:
      return FormatList(arg.list());
  }
  return {};
}

// Sets bad when the verb does not suit the argument's kind; the returned text is then ignored and
// the caller writes a marker. Width is not applied here.
std::string Render(const FormatArg& arg, const Spec& spec, bool& bad) {
  using K = FormatArg::Kind;
  switch (spec.verb) {
    case 's':
    case 'v':
    case 'w': {
      // %w has to supply a cause, so anything but an error is refused even though it could be
      // printed.
      if (spec.verb == 'w' && arg.kind() != K::kError) {
        bad = true;
        return {};
      }
      std::string s = NaturalText(arg);
      // Precision shortens plain text only, counted in bytes: "%.2s" of "abcd" gives "ab". Errors,
      // numbers and lists stay whole.
      if (spec.precision >= 0 && arg.kind() == K::kText && static_cast<size_t>(spec.precision) < s.size()) {
        s.resize(static_cast<size_t>(spec.precision));
      }
      return s;
    }
    case 'q':
      if (arg.kind() == K::kText) return Quote(arg.text());
      if (arg.kind() == K::kError) return Quote(arg.error().Message());
      if (arg.kind() == K::kTextList) {
        std::string out = "[";
        for (size_t i = 0; i < arg.list().size(); ++i) {
          if (i) out += ' ';
          out += Quote(arg.list()[i]);
        }
        return out + "]";
      }
      bad = true;
      return {};
    case 'd':
      if (arg.kind() == K::kInt || arg.kind() == K::kBool) return FormatInt(arg.int_value(), spec, 10);
      if (arg.kind() == K::kUint) return FormatUint(arg.uint_value(), spec, 10);
      bad = true;
      return {};
    case 'x':
      if (arg.kind() == K::kInt) return FormatInt(arg.int_value(), spec, 16);
      if (arg.kind() == K::kUint) return FormatUint(arg.uint_value(), spec, 16);
      if (arg.kind() == K::kText) return HexOfText(arg.text());
      bad = true;
      return {};
    case 'g':
      // Without a precision %g uses the shortest digits that read back as the same value; with one
      // it goes on to snprintf.
      if (arg.kind() == K::kFloat && spec.precision < 0) return FormatFloat(arg.float_value());
      [[fallthrough]];
    case 'f':
    case 'e':
      if (arg.kind() == K::kFloat) return FormatFixedOrExp(arg.float_value(), spec);
      if (arg.kind() == K::kInt) return FormatFixedOrExp(static_cast<double>(arg.int_value()), spec);
      bad = true;
      return {};
    case 'T':
      if (arg.kind() == K::kTypeName) return std::string(arg.text());
      bad = true;
      return {};
    case 't':
      if (arg.kind() == K::kBool) return arg.int_value() ? "true" : "false";
      bad = true;
      return {};
    default:
      bad = true;
      return {};
  }
}

// Arguments are used strictly in order, one for each verb other than "%%". causes may be null, as
// it is for VFormat, and then %w only prints.
std::string Format(std::string_view format, std::span<const FormatArg> args, std::vector<Error>* causes) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Steps over the "%"; a format that ends right there has no verb.
    if (++i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    // Flags come in any order and may repeat. A leading 0 is taken here, so in "%05d" it sets zero
    // and the width starts at 5.
    for (; i < format.size(); ++i) {
      const char f = format[i];
      if (f == '-') spec.minus = true;
      else if (f == '+') spec.plus = true;
      else if (f == ' ') spec.space = true;
      else if (f == '0') spec.zero = true;
      else if (f == '#') spec.sharp = true;
      else break;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      // The first digit replaces the -1: "12" goes from -1 to 1 and then to 12.
      spec.width = (spec.width < 0 ? 0 : spec.width * 10) + (format[i] - '0');
      ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, so "%.f" behaves like "%.0f".
      spec.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec.precision = spec.precision * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = format[i];
    // Handled before the argument check, so a literal percent uses up no argument.
    if (spec.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      AppendBad(out, spec.verb, nullptr);
      continue;
    }
    // Consumed even when the verb turns out not to fit, so that later verbs still meet their own
    // arguments.
    const FormatArg& arg = args[next++];
    bool bad = false;
    std::string body = Render(arg, spec, bad);
    if (bad) {
      AppendBad(out, spec.verb, &arg);
      continue;
    }
    // A null error prints as "<nil>" but adds no cause, so the tree holds no null child from here.
    if (spec.verb == 'w' && causes && arg.error()) causes->push_back(arg.error());
    Pad(out, body, spec);
  }
  // One marker stands for the leftovers, however many there are.
  if (next < args.size()) {
    out += "%!(EXTRA)";
  }
  return out;
}

}  // namespace

std::string VFormat(std::string_view format, std::span<const FormatArg> args) {
  return Format(format, args, nullptr);
}

// Causes keep the order of their %w verbs, which decides whose code wins. Without any %w the list
// is empty and the error's code is kUnknown.
Error VErrorf(std::string_view format, std::span<const FormatArg> args) {
  std::vector<Error> causes;
  std::string message = Format(format, args, &causes);
  return WrapWithMessage(std::move(message), std::move(causes));
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Decodes from the byte offset i, so i must always rest where a character starts or at a byte
    // that failed to decode.
    const auto decoded = DecodeRune(text, i);
    const int32_t r = static_cast<int32_t>(decoded.rune);
    const size_t width = decoded.size;
    if (!decoded.valid) {
      // Only one byte is written and skipped, so decoding can pick up again at the very next byte
      // and no valid text after it is lost.
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    // Must come before the printable test, which would accept both characters and leave the
    // quoting ambiguous.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(text.substr(i, width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            AppendHex(out, static_cast<uint32_t>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, static_cast<uint32_t>(r), 4);
          } else {
            out += "\\U";
            AppendHex(out, static_cast<uint32_t>(r), 8);
          }
      }
    }
    i += width;
  }
  out += '"';
  return out;
}

// Items are written as they are, separated by one space, and an empty list gives "[]". An item
// that contains spaces cannot be told from several; the %q verb quotes each one instead.
std::string FormatList(std::span<const std::string> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

std::string FormatFloat(double value) {
  // Only NaN differs from itself. These three cases must leave early, since their text has no
  // exponent for the parsing below to find.
  if (value != value) return "NaN";
  if (value == __builtin_inf()) return "+Inf";
  if (value == -__builtin_inf()) return "-Inf";
  // Shortest round-trip digits in scientific form, then laid out as Go's %g
  // does: plain when the exponent lies in [-4, 6), else d.ddde±XX.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  // Copied into a string because atoi needs a terminator, which the view does not have; it reads
  // signed forms such as "+03".
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  // Dropping the point leaves bare digits, whose place the exponent alone now gives: 1234.5 is
  // "1.2345e+03", so digits "12345" and exponent 3.
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (exponent < -4 || exponent >= 6) {
    std::string out = sign;
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int mag = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits: 1500000 gives "1.5e+06".
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
  }
  std::string out = sign;
  if (exponent < 0) {
    out += "0.";
    // 0.00025 has digits "25" and exponent -4, so three zeros follow "0." and the result is
    // "0.00025".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exponent + 1) >= digits.size()) {
    out += digits;
    // Zeros fill up to the units place: 1200 has digits "12" and exponent 3, so two are added.
    out.append(static_cast<size_t>(exponent + 1) - digits.size(), '0');
  } else {
    // The point falls after exponent + 1 digits, so "12345" with exponent 3 splits into "1234" and
    // "5".
    out += digits.substr(0, static_cast<size_t>(exponent + 1));
    out += '.';
    out += digits.substr(static_cast<size_t>(exponent + 1));
  }
  return out;
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros dropped.
std::string FixedFraction(uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac) {
    std::string f = std::to_string(frac);
    // Restores the leading zeros that the number form lost. For v = 1050 and prec 3, frac is 50,
    // padded to "050" and trimmed to "05", which gives "1.05".
    f.insert(0, static_cast<size_t>(prec) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Unsigned negation again, so the most negative count works too.
  const uint64_t u = ns < 0 ? ~static_cast<uint64_t>(ns) + 1 : static_cast<uint64_t>(ns);
  // Below one second a single unit is used, the largest that keeps the whole part at 1 or more:
  // 1,500,000 ns gives "1.5ms".
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) return sign + std::to_string(u) + "ns";
    // The two bytes are the micro sign in UTF-8. The "s" is no hex digit, so it ends the escape
    // and stays a letter.
    if (u < 1'000'000ULL) return sign + FixedFraction(u, 3) + "\xC2\xB5s";
    return sign + FixedFraction(u, 6) + "ms";
  }
  const uint64_t hours = u / 3'600'000'000'000ULL;
  const uint64_t minutes = (u / 60'000'000'000ULL) % 60;
  // Seconds are kept in nanoseconds so that the fraction is exact integer arithmetic.
  const uint64_t sec_ns = u % 60'000'000'000ULL;
  std::string out = sign;
  if (hours) out += std::to_string(hours) + "h";
  // Minutes are written once hours are, even when zero, and seconds always: one hour is "1h0m0s"
  // and 90 seconds is "1m30s".
  if (hours || minutes) out += std::to_string(minutes) + "m";
  out += FixedFraction(sec_ns, 9) + "s";
  return out;
}

}  // namespace quorl::base
