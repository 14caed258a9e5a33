/*
 * Tells from its characters alone which type a plain scalar has, and turns number texts into
 * 64-bit integers, doubles or exact decimal digits. ResolveTag asks the recognizers one after
 * another and falls back to a string. ParseInt, ParseFloat and IntToDecimal run the same
 * recognizers before converting, so SplitInt and HexDigit only meet texts already checked. No
 * state is kept between calls, and a text of the wrong form is answered with false, an empty
 * optional or an empty string.
 */
#include "shared/note/yaml/resolve.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "shared/note/yaml/node.h"

namespace quorl::shared::note::yaml {
namespace internal {
namespace {

// Plain range checks, independent of the locale; bytes of multi-byte characters fail them whether
// char is signed or not.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool AllOf(std::string_view s, bool (*pred)(char)) {
  // No digits is not a number: this is what makes a lone "+" or "-" fail once its sign is removed.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Expects a character that passed IsDigit, IsOctal or IsHex; anything else gives a meaningless
// number. 'F' gives 70 - 65 + 10 = 15.
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads n digits (1 <= count of digits <= max) at s[i]; moves i past them.
bool ReadDigits(std::string_view s, size_t& i, size_t min, size_t max, int& out) {
  size_t n = 0;
  int v = 0;
  while (i < s.size() && n < max && IsDigit(s[i])) {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  // Both out and i have changed even when too few digits were read, so callers give up at once on
  // false. With max 2, "123" yields 12 and leaves the "3" for the caller's next check. The small
  // max also keeps v from overflowing.
  out = v;
  return n >= min;
}

// 2000 is a leap year, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be known to lie in 1 to 12, as it indexes the table.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

struct IntParts {
  bool negative;
  unsigned base;
  std::string_view digits;
};

// The sign, base and digits of a core-schema integer literal.
IntParts SplitInt(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) return {false, s[1] == 'o' ? 8u : 16u, s.substr(2)};
  // Only decimal literals carry a sign, so the prefixed forms above are never negative. The text
  // must not be empty, and digits is a view into the caller's text.
  if (s[0] == '-' || s[0] == '+') return {s[0] == '-', 10, s.substr(1)};
  return {false, 10, s};
}

}  // namespace

bool IsNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool IsCoreInt(std::string_view s) {
  // Octal and hexadecimal digits become decimal ones at a cost that grows
  // with the square of their count, so long ones stay texts.
  if (s.size() > 2 + kMaxRadixDigits && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) return false;
  // The size test leaves a bare "0o" or "0x" to the decimal check at the end, which fails on the
  // letter.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o') return AllOf(s.substr(2), IsOctal);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return AllOf(s.substr(2), IsHex);
  // The sign goes only after the prefixes were tried, so "-0x1F" is checked as decimal digits and
  // refused. Decimal literals have no length limit.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return AllOf(s, IsDigit);
}

bool IsCoreFloat(std::string_view s) {
  // A NaN takes no sign, so this looks at s itself; "-.nan" goes on to the digit scan and fails
  // there.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  std::string_view t = s;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = 0;
  size_t int_digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++int_digits;
  bool dot = false;
  size_t frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    dot = true;
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on either side of the dot: "1." and ".5" pass, "." and ".e5" do
  // not.
  if (int_digits == 0 && frac_digits == 0) return false;
  bool exponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exp_digits;
    // Refuses an exponent without digits, such as "1e" or "1e+".
    if (exp_digits == 0) return false;
  }
  // Something is left over, as in "1.2.3", where the scan stops at the second dot.
  if (i != t.size()) return false;
  return dot || exponent;  // digits alone are an integer
}

bool IsTimestamp(std::string_view s) {
  // Date: four-digit year; month and day of two digits, or of one or two
  // when a time follows.
  size_t i = 0;
  int year, month, day;
  if (!ReadDigits(s, i, 4, 4, year) || i >= s.size() || s[i] != '-') {
    return false;
  }
  ++i;
  size_t month_at = i;
  if (!ReadDigits(s, i, 1, 2, month) || i >= s.size() || s[i] != '-') return false;
  size_t month_len = i - month_at;
  ++i;
  size_t day_at = i;
  if (!ReadDigits(s, i, 1, 2, day)) return false;
  size_t day_len = i - day_at;
  // The month is tested before DaysIn uses it; the order of these conditions matters.
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return false;
  // A date alone needs the full width: "2024-1-2" is a text, while "2001-1-5T02:59:43Z" may go on.
  // Past this line s[i] exists.
  if (i == s.size()) return month_len == 2 && day_len == 2;
  // Separator: "T", "t" or blanks.
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (s[i] == ' ' || s[i] == '\t') {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  } else {
    return false;
  }
  int hour, minute, second;
  if (!ReadDigits(s, i, 1, 2, hour) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ReadDigits(s, i, 2, 2, minute) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ReadDigits(s, i, 2, 2, second)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  // Zone: optional blanks, then "Z" or a signed offset of hours[:minutes].
  size_t before_blanks = i;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size()) return i == before_blanks;  // trailing blanks alone are no zone
  if (s[i] == 'Z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  ++i;
  int zh, zm;
  // Reads at most two digits, so "-5" and "-05:00" pass, while "+0530" stops before the "3" and
  // fails at the end.
  if (!ReadDigits(s, i, 1, 2, zh) || zh > 23) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadDigits(s, i, 2, 2, zm) || zm > 59) return false;
  }
  return i == s.size();
}

std::optional<ParsedInt> ParseInt(std::string_view s) {
  if (!IsCoreInt(s)) return std::nullopt;
  ParsedInt out;
  auto [negative, base, digits] = SplitInt(s);
  // Accumulate the magnitude; the negative range reaches one further.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(HexDigit(c));
    // Tests before multiplying, so magnitude * base + d never passes limit or wraps. For
    // "9223372036854775808" the last step has magnitude 922337203685477580 and d = 8, and (limit -
    // 8) / 10 is 922337203685477579, so it does not fit. With a "-" the limit is one higher, the
    // quotient equals the magnitude and it does.
    if (magnitude > (limit - d) / base) {
      out.fits = false;
      out.value = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      return out;
    }
    magnitude = magnitude * base + d;
  }
  // Negates while still unsigned: a magnitude of 2^63 maps to itself and converts to the lowest
  // int64_t, where a signed negation would overflow.
  out.value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return out;
}

std::optional<double> ParseFloat(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  bool negative = !s.empty() && s[0] == '-';
  std::string_view t = s;
  // from_chars accepts no leading "+", so the sign is cut off here and a minus is put back at the
  // end.
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t == ".inf" || t == ".Inf" || t == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (IsCoreInt(s) && !(s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x'))) {
    // Decimal digits: read below as a float.
  } else if (IsCoreInt(s)) {
    auto parsed = ParseInt(s);
    if (parsed->fits) return static_cast<double>(parsed->value);
    // Too large for 64 bits: the decimal digits go through this function once more and take the
    // branch above, so it recurses only once.
    return ParseFloat(IntToDecimal(s));
  } else if (!IsCoreFloat(s)) {
    return std::nullopt;
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  // from_chars leaves value untouched in this case, so a result has to be chosen: "1e400" becomes
  // infinity, "1e-400" zero.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the exponent's sign.
    size_t e = t.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || ptr != t.data() + t.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string IntToDecimal(std::string_view s) {
  if (!IsCoreInt(s)) return {};
  auto [negative, base, digits] = SplitInt(s);
  std::string out;
  if (base == 10) {
    // Leading zeros go, so "+007" gives "7"; a text of nothing but zeros gives a single "0".
    size_t first = digits.find_first_not_of('0');
    out = first == std::string_view::npos ? "0" : std::string(digits.substr(first));
  } else {
    // Little-endian limbs of 10^9.
    constexpr uint32_t kLimb = 1000000000;
    std::vector<uint32_t> limbs;
    for (char c : digits) {
      // Each digit multiplies the whole number by base and adds itself, rippling the carry
      // upwards. Since a limb stays below 10^9, limb * 16 + carry fits easily in 64 bits.
      uint64_t carry = static_cast<uint64_t>(HexDigit(c));
      for (uint32_t& limb : limbs) {
        uint64_t v = uint64_t{limb} * base + carry;
        limb = static_cast<uint32_t>(v % kLimb);
        carry = v / kLimb;
      }
      // Adds a limb only for a nonzero carry, so the top limb is never zero and a literal of zeros
      // leaves the list empty.
      while (carry) {
        limbs.push_back(static_cast<uint32_t>(carry % kLimb));
        carry /= kLimb;
      }
    }
    if (limbs.empty()) {
      out = "0";
    } else {
      out = std::to_string(limbs.back());
      for (size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        // Every limb below the top one stands for nine digits, so its zeros are restored:
        // 0x3B9ACA00 ends as the limbs 0 and 1 and prints "1" followed by "000000000".
        out.append(9 - part.size(), '0');
        out += part;
      }
    }
  }
  // Zero loses its sign: "-0" gives "0".
  if (negative && out != "0") out.insert(out.begin(), '-');
  return out;
}

}  // namespace internal

std::string_view ResolveTag(std::string_view plain) {
  // Must come first: it takes the empty text, which has no plain[0] to read below.
  if (internal::IsNull(plain)) return kNullTag;
  // Tests whether a boolean was recognized, not its value, so "false" gets this tag too.
  if (internal::ParseBool(plain)) return kBoolTag;
  // Every number, timestamp and special float begins with one of these.
  char c = plain[0];
  if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')) return kStrTag;
  if (internal::IsCoreInt(plain)) return kIntTag;
  if (internal::IsCoreFloat(plain)) return kFloatTag;
  if (internal::IsTimestamp(plain)) return kTimestampTag;
  return kStrTag;
}

}  // namespace quorl::shared::note::yaml
