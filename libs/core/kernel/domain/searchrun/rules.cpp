/*
 * Makes the decisions about kept runs from the arguments alone: page tokens, which records to
 * drop, whether two starts match, and the texts for problems and tasks. No record is changed and
 * no clock is read here; the caller passes in the time and acts on the answer. EncodePageToken and
 * ParsePageToken share one format and must change together.
 */
#include "core/kernel/domain/searchrun/rules.h"

#include <algorithm>
#include <charconv>

#include "base/base64.h"
#include "base/unicode.h"
#include "core/kernel/domain/searchquery/problems.h"

namespace quorl::core::kernel::domain::searchrun {
namespace {

constexpr size_t kAboutChars = 80;

size_t DecimalDigits(int64_t n) {
  size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

}  // namespace

std::string EncodePageToken(std::string_view id, int64_t offset) {
  std::string plain(id);
  plain += ':';
  plain += std::to_string(offset);
  return base::EncodeBase64URL(plain);
}

base::Result<int64_t> ParsePageToken(std::string_view token, std::string_view id, int64_t total) {
  if (total < 0) total = 0;
  // The longest token of this run: its id, ":" and as many digits as total.
  const size_t longest_plain = id.size() + 1 + DecimalDigits(total);
  // Unpadded Base64 needs (4n + 2) / 3 characters for n bytes: a 26-character id with total 250
  // gives 30 bytes, so at most 40 characters. Longer tokens are refused before decoding.
  if (token.size() > (longest_plain * 4 + 2) / 3) return base::Fail(ErrInvalidPageToken());
  const std::optional<std::string> plain = base::DecodeBase64URL(token);
  if (!plain) return base::Fail(ErrInvalidPageToken());
  const size_t colon = plain->find(':');
  if (colon == std::string::npos || std::string_view(*plain).substr(0, colon) != id) {
    return base::Fail(ErrInvalidPageToken());
  }
  const std::string_view digits = std::string_view(*plain).substr(colon + 1);
  // Leading zeros are refused so that each offset has one spelling: "0" passes, "007" does not.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0') ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return base::Fail(ErrInvalidPageToken());
  }
  int64_t offset = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // A number too large for int64_t sets ec. An offset equal to total is still accepted.
  if (ec != std::errc() || end != digits.data() + digits.size() || offset > total) {
    return base::Fail(ErrInvalidPageToken());
  }
  return offset;
}

std::vector<std::string> SelectExpired(std::span<const Record> records, base::Time now, int room,
                                       const Policy& policy) {
  std::vector<std::string> expired;
  std::vector<const Record*> candidates;  // live and finished
  int64_t live = 0;
  for (const Record& r : records) {
    // Applies to running records too, and already at exactly the TTL.
    if (now.Sub(r.AccessedAt) >= policy.TTL) {
      expired.push_back(r.ID);
      continue;
    }
    ++live;
    if (!r.IsRunning) candidates.push_back(&r);
  }
  // How many must go so that room more records fit: 19 live, room 2 and MaxKept 20 give 1. The cap
  // means running records are never dropped to make room, so fewer may go than needed.
  const int64_t k = std::min<int64_t>(static_cast<int64_t>(room) + live - policy.MaxKept,
                                      static_cast<int64_t>(candidates.size()));
  if (k > 0) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Record* a, const Record* b) { return a->AccessedAt < b->AccessedAt; });
    for (int64_t i = 0; i < k; ++i) expired.push_back(candidates[static_cast<size_t>(i)]->ID);
  }
  return expired;
}

// Priority is not compared, so starts that differ only in it count as the same search.
bool IsSameSearch(const Start& a, const Start& b) {
  return a.Owner == b.Owner && a.Vault.ID == b.Vault.ID && a.IsBackground == b.IsBackground &&
         base::TrimSpace(a.Query) == base::TrimSpace(b.Query);
}

std::vector<Problem> ReadProblems(const base::Error& err) {
  std::vector<Problem> problems;
  if (const auto* parse = base::As<searchquery::ParseError>(err)) {
    for (const searchquery::Problem& p : parse->Problems) {
      problems.push_back(Problem{.Line = p.Position.Line,
                                 .Column = p.Position.Column,
                                 .EndLine = p.End.Line,
                                 .EndColumn = p.End.Column,
                                 .Message = p.Message,
                                 .Suggestion = p.Suggestion});
    }
    // A parse error without problems falls through to its message, so the list is never empty.
    if (!problems.empty()) return problems;
  }
  problems.push_back(Problem{.Message = err.Message()});
  return problems;
}

std::string TaskAbout(std::string_view query) {
  std::string about;
  size_t chars = 0;
  bool in_space = false;
  for (size_t i = 0; i < query.size();) {
    const base::DecodedRune r = base::DecodeRune(query, i);
    const bool space = r.valid && base::IsSpace(r.rune);
    // A run of white space counts as one character and is written as one plain space.
    if (!(space && in_space)) {
      // Reached only when a further character follows, so a text of exactly 80 gets no ellipsis.
      if (chars == kAboutChars) return about + "…";
      if (space) {
        about += ' ';
      } else {
        about.append(query.substr(i, r.size));
      }
      ++chars;
    }
    in_space = space;
    i += r.size;
  }
  return about;
}

}  // namespace quorl::core::kernel::domain::searchrun
