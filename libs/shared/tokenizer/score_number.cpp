/*
 * Turns a JSON number literal into a double in two stages. ParseScore collects the digits into an
 * integer significand and a decimal exponent, so "12.5e1" becomes 125 with exponent -1 + 1 = 0,
 * and FromParts then scales by a table of powers of ten. Malformed text, trailing characters and
 * values too large for a double give nullopt.
 */
#include "shared/tokenizer/score_number.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quorl::shared::tokenizer {
namespace {

// 1e0 to 1e308, each the nearest double.
const std::array<double, 309>& Powers() {
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (int i = 0; i < 309; ++i) {
      const std::string text = "1e" + std::to_string(i);
      std::from_chars(text.data(), text.data() + text.size(), t[static_cast<size_t>(i)]);
    }
    return t;
  }();
  return table;
}

std::optional<double> FromParts(bool positive, uint64_t significand, int64_t exponent) {
  double f = static_cast<double>(significand);
  const auto& pow10 = Powers();
  while (true) {
    const uint64_t index = exponent < 0 ? static_cast<uint64_t>(-exponent) : static_cast<uint64_t>(exponent);
    if (index < pow10.size()) {
      if (exponent >= 0) {
        f *= pow10[index];
        if (std::isinf(f)) return std::nullopt;
      } else {
        f /= pow10[index];
      }
      break;
    }
    // Beyond the table, zero stays zero and a positive exponent is out of range. A negative one is
    // worked off in steps: -400 divides by 1e308, leaves -92, and the next round divides by 1e92.
    if (f == 0) break;
    if (exponent >= 0) return std::nullopt;
    f /= 1e308;
    exponent += 308;
  }
  return positive ? f : -f;
}

bool Overflows(uint64_t a, uint64_t digit) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The limit ends in 5: when a equals kMax / 10, a digit of 5 still fits and 6 does not.
  return a >= kMax / 10 && (a > kMax / 10 || digit > kMax % 10);
}

}  // namespace

std::optional<double> ParseScore(std::string_view s) {
  size_t i = 0;
  bool positive = true;
  if (i < s.size() && s[i] == '-') {
    positive = false;
    ++i;
  }
  const auto digit = [&](size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; };
  if (!digit(i)) return std::nullopt;
  uint64_t significand = 0;
  int64_t exponent = 0;
  bool saturated = false;
  // Integer digits; once the significand is full, each further digit only
  // raises the exponent.
  while (digit(i)) {
    const auto d = static_cast<uint64_t>(s[i] - '0');
    if (saturated || Overflows(significand, d)) {
      // Stays set for the rest of the number, because a smaller digit later on might fit again and
      // would land in the wrong decimal place.
      saturated = true;
      ++exponent;
    } else {
      significand = significand * 10 + d;
    }
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return std::nullopt;
    // Fraction digits past a full significand are dropped.
    while (digit(i)) {
      const auto d = static_cast<uint64_t>(s[i] - '0');
      if (!saturated && !Overflows(significand, d)) {
        significand = significand * 10 + d;
        --exponent;
      } else {
        saturated = true;
      }
      ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool positive_exp = true;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      positive_exp = s[i] == '+';
      ++i;
    }
    if (!digit(i)) return std::nullopt;
    int64_t exp = 0;
    while (digit(i)) {
      exp = exp * 10 + (s[i] - '0');
      // Checked after each digit, so exp stays far below the int64 limit however long the exponent
      // is.
      if (exp > (int64_t{1} << 40)) {
        // A huge exponent: zero when negative or for a zero significand.
        if (!positive_exp || significand == 0) return positive ? 0.0 : -0.0;
        return std::nullopt;
      }
      ++i;
    }
    exponent = positive_exp ? exponent + exp : exponent - exp;
  }
  if (i != s.size()) return std::nullopt;
  return FromParts(positive, significand, exponent);
}

}  // namespace quorl::shared::tokenizer
