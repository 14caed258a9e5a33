// Semantic-version precedence.
#include <charconv>
#include <cstdint>
#include <optional>

#include <re2/re2.h>

#include "base/format.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::plugin::catalog::manifest {
namespace {

// Built on the first call and shared after that, so the pattern is compiled once. Numbers take no
// leading zero, while a pre-release part such as 0a may start with one because it holds a letter.
const RE2& SemverPattern() {
  static const RE2 re(
      R"(v?(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
      R"((-((0|[1-9][0-9]*)|([0-9A-Za-z-]*[A-Za-z-][0-9A-Za-z-]*))(\.((0|[1-9][0-9]*)|([0-9A-Za-z-]*[A-Za-z-][0-9A-Za-z-]*)))*)?)"
      R"((\+([0-9A-Za-z-]+)(\.[0-9A-Za-z-]+)*)?)");
  return re;
}

std::optional<uint64_t> ReadUint64(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so the end check is what turns 0a
  // away instead of reading it as 0.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct Version {
  uint64_t Core[3] = {0, 0, 0};
  std::vector<std::string_view> Prerelease;
};

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The views point into text.
base::Result<Version> ParseVersion(std::string_view text) {
  if (!RE2::FullMatch(text, SemverPattern())) return base::Fail(base::Errorf("%w: %q", ErrVersionNotSemver(), text));
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  // Build metadata is cut first because it may hold a dash: in 1.0.0+a-b the search below would
  // otherwise take b for a pre-release.
  rest = rest.substr(0, rest.find('+'));
  std::string_view core = rest;
  Version v;
  // The first dash ends the core and later ones belong to the identifiers, so 1.0.0-a-b gives the
  // single part a-b.
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    core = rest.substr(0, dash);
    v.Prerelease = Split(rest.substr(dash + 1), '.');
  }
  std::vector<std::string_view> numbers = Split(core, '.');
  for (size_t i = 0; i < 3; i++) {
    // The pattern guarantees three numbers but not their size: 18446744073709551616 matches it and
    // is refused here.
    auto n = ReadUint64(numbers[i]);
    if (!n) {
      return base::Fail(base::Errorf("%w: %q: %w", ErrVersionNotSemver(), text,
                                     base::Errorf("number %q is out of range", numbers[i])));
    }
    v.Core[i] = *n;
  }
  return v;
}

int Sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numbers compare by value, so 2 is below 10, and they rank below words. Two words compare byte by
// byte, which puts Z before a.
int CompareIdentifier(std::string_view a, std::string_view b) {
  auto na = ReadUint64(a);
  auto nb = ReadUint64(b);
  if (na && nb) return Sign(*na, *nb);
  if (na) return -1;
  if (nb) return 1;
  return Sign(a.compare(b), 0);
}

int ComparePrerelease(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  if (a.empty() && b.empty()) return 0;
  // A version without a pre-release ranks above one with it: 1.0.0 is above 1.0.0-alpha.
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (int c = CompareIdentifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is the start of the other, the longer one ranks higher: alpha.1 is above alpha.
  return Sign(a.size(), b.size());
}

}  // namespace

bool IsSemver(std::string_view version) { return RE2::FullMatch(version, SemverPattern()); }

base::Result<int> CompareVersions(std::string_view a, std::string_view b) {
  auto va = ParseVersion(a);
  if (!va) return base::Fail(va.error());
  auto vb = ParseVersion(b);
  if (!vb) return base::Fail(vb.error());
  for (size_t i = 0; i < 3; i++) {
    if (int c = Sign(va->Core[i], vb->Core[i]); c != 0) return c;
  }
  return ComparePrerelease(va->Prerelease, vb->Prerelease);
}

}  // namespace quorl::plugin::catalog::manifest
