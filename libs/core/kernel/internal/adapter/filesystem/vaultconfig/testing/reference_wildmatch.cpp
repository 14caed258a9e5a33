/*
 * Matches a pattern against a text by walking both in step and calling itself at a star for the
 * positions where the rest might begin. The outcome of an inner call tells the star whether to try
 * the next position, give up, or leave the decision to an outer "**". One budget is shared by
 * reference across the whole recursion, and ReferenceWildMatch turns a spent one into an empty
 * result.
 */
#include "core/kernel/internal/adapter/filesystem/vaultconfig/testing/reference_wildmatch.h"

#include <cctype>

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig::testing {
namespace {

// The outcomes of one attempt. "Abort all" means no later start can match
// either; "abort to double star" ends the tries of a single "*" that met a
// slash, handing control back to an enclosing "**".
// kOutOfSteps ends the search once the budget is spent.
enum class Outcome { kMatch, kNoMatch, kAbortAll, kAbortToDoubleStar, kOutOfSteps };

// Pattern and text are read through these so that the end reads as NUL, as
// in the classic formulation of this algorithm.
struct Cursor {
  std::string_view s;
  size_t i;
  // Unsigned bytes keep range comparisons right above 127 and are what the <cctype> functions
  // require. A real NUL byte also reads as 0, so code that must know the end compares i with the
  // size.
  unsigned char at(size_t k = 0) const { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; }
};

bool IsGlobSpecial(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool InNamedClass(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

// Kept apart from InNamedClass, whose false may just mean that the byte isn't a member. Both lists
// of names must stay the same.
bool IsNamedClass(std::string_view name) {
  static constexpr std::string_view kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                "lower", "print", "punct", "space", "upper", "xdigit"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

Outcome Match(std::string_view pattern, size_t pi, std::string_view text, size_t ti, bool pathname,
              size_t& budget) {
  // The budget counts calls, not bytes: a budget of 1 pays for the outermost call and no try of a
  // star.
  if (budget == 0) return Outcome::kOutOfSteps;
  --budget;
  Cursor p{pattern, pi};
  Cursor t{text, ti};
  const size_t pattern_start = pi;
  for (; p.i < pattern.size(); ++p.i, ++t.i) {
    unsigned char p_ch = p.at();
    unsigned char t_ch = t.at();
    const bool text_ended = t.i >= text.size();
    // A star may still match nothing here; anything else needs a byte, and a later start would
    // have even fewer.
    if (text_ended && p_ch != '*') return Outcome::kAbortAll;
    switch (p_ch) {
      case '\\':
        ++p.i;
        p_ch = p.at();
        // A backslash that ends the pattern has nothing to escape and matches no text.
        if (p.i >= pattern.size() || t_ch != p_ch) return Outcome::kNoMatch;
        continue;
      default:
        if (t_ch != p_ch) return Outcome::kNoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return Outcome::kNoMatch;
        continue;
      case '*': {
        bool match_slash;
        ++p.i;
        if (p.at() == '*' && p.i < pattern.size()) {
          // p.i is on the second star, so p.i - 2 is the byte before the first. In "a**" that is
          // index 0, an "a", so the run isn't after a slash. The first test also keeps the index
          // from going below zero.
          const bool after_slash = p.i < pattern_start + 2 || pattern[p.i - 2] == '/';
          while (p.i < pattern.size() && p.at() == '*') ++p.i;
          if (!pathname) {
            match_slash = true;
          } else if (after_slash && (p.i >= pattern.size() || p.at() == '/' || (p.at() == '\\' && p.at(1) == '/'))) {
            // "**/" may match no folder at all: try the rest right here.
            if (p.at() == '/' && p.i < pattern.size() &&
                Match(pattern, p.i + 1, text, t.i, pathname, budget) == Outcome::kMatch) {
              return Outcome::kMatch;
            }
            // The inner outcome was compared with kMatch alone, so a search that ran out shows up
            // here.
            if (budget == 0) return Outcome::kOutOfSteps;
            match_slash = true;
          } else {
            match_slash = false;
          }
        } else {
          match_slash = !pathname;
        }
        if (p.i >= pattern.size()) {
          // A trailing "**" takes everything, a trailing "*" only the rest of one element.
          if (!match_slash && text.find('/', t.i) != std::string_view::npos) return Outcome::kNoMatch;
          return Outcome::kMatch;
        }
        if (!match_slash && p.at() == '/') {
          // One "*" before a slash takes the rest of this element.
          const size_t slash = text.find('/', t.i);
          if (slash == std::string_view::npos) return Outcome::kNoMatch;
          t.i = slash;
          break;  // the slash itself is matched by the loop
        }
        for (;;) {
          if (t.i >= text.size()) break;
          if (!IsGlobSpecial(p.at())) {
            // A literal after the star: skip ahead to its next occurrence.
            const unsigned char want = p.at();
            while (t.i < text.size() && (match_slash || t.at() != '/')) {
              if (t.at() == want) break;
              ++t.i;
            }
            if (t.i >= text.size() || t.at() != want) return Outcome::kNoMatch;
          }
          // Starts at the byte after the stars, so a literal found by the skip is compared again
          // inside.
          const Outcome rest = Match(pattern, p.i, text, t.i, pathname, budget);
          if (rest == Outcome::kOutOfSteps) return rest;
          if (rest != Outcome::kNoMatch) {
            // A star that crosses slashes ignores an inner single star's abort and moves on; other
            // verdicts end its tries.
            if (!match_slash || rest != Outcome::kAbortToDoubleStar) return rest;
          } else if (!match_slash && t.at() == '/') {
            // "*?x" on "ab/cx" stops at index 2: the star can't take the slash, so trying "c"
            // would be wrong.
            return Outcome::kAbortToDoubleStar;
          }
          ++t.i;
        }
        return Outcome::kAbortAll;
      }
      case '[': {
        ++p.i;
        p_ch = p.at();
        if (p_ch == '^') p_ch = '!';
        const bool negated = p_ch == '!';
        if (negated) {
          ++p.i;
          p_ch = p.at();
        }
        unsigned char prev_ch = 0;
        bool matched = false;
        // Lets a "]" in first place be a member: "[]a]" takes "]" and "a".
        bool first = true;
        for (;;) {
          if (!first) {
            prev_ch = p_ch;
            ++p.i;
            p_ch = p.at();
            if (p.i < pattern.size() && p_ch == ']') break;
          }
          first = false;
          if (p.i >= pattern.size()) return Outcome::kAbortAll;
          if (p_ch == '\\') {
            ++p.i;
            p_ch = p.at();
            if (p.i >= pattern.size()) return Outcome::kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p.i + 1 < pattern.size() && p.at(1) != ']') {
            ++p.i;
            p_ch = p.at();
            if (p_ch == '\\') {
              ++p.i;
              p_ch = p.at();
              if (p.i >= pattern.size()) return Outcome::kAbortAll;
            }
            // The low end was already tested as a member of its own, so the reversed "[c-a]" still
            // takes "c" and nothing else.
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;  // a range is not the start of another range
          } else if (p_ch == '[' && p.at(1) == ':') {
            const size_t name_start = p.i + 2;
            size_t k = name_start;
            while (k < pattern.size() && pattern[k] != ']') ++k;
            if (k >= pattern.size()) return Outcome::kAbortAll;
            if (k - name_start < 1 || pattern[k - 1] != ':') {
              // No ":]": the "[" is an ordinary member.
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            // In "[[:alpha:]]" name_start is 3 and k is 9, which gives the five bytes "alpha"; the
            // "]" at 10 then closes the class.
            const std::string_view name = pattern.substr(name_start, k - 1 - name_start);
            if (!IsNamedClass(name)) return Outcome::kAbortAll;
            if (InNamedClass(name, t_ch)) matched = true;
            p.i = k;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        }
        // In pathname mode a class never takes a slash, not even a negated one such as "[!a]".
        if (matched == negated || (pathname && t_ch == '/')) return Outcome::kNoMatch;
        continue;
      }
    }
  }
  // Leftover text isn't an abort, because a later start leaves less: "*a" on "aa" fails from index
  // 0 and matches from index 1.
  return t.i < text.size() ? Outcome::kNoMatch : Outcome::kMatch;
}

}  // namespace

std::optional<bool> ReferenceWildMatch(std::string_view pattern, std::string_view text, bool pathname,
                                       size_t budget) {
  const Outcome outcome = Match(pattern, 0, text, 0, pathname, budget);
  // An empty result keeps "undecided" apart from "doesn't match".
  if (outcome == Outcome::kOutOfSteps) return std::nullopt;
  return outcome == Outcome::kMatch;
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig::testing
