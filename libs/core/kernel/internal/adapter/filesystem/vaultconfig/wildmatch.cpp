#include "core/kernel/internal/adapter/filesystem/vaultconfig/wildmatch.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

// The outcomes of one attempt. "Abort all" means no later start can match
// either; "abort to double star" ends the tries of a single "*" that met a
// slash, handing control back to an enclosing "**".
//
// The verdicts are those of the classic backtracking matcher, whose tries of
// every star inside every other star take time exponential in the number of
// stars (patterns travel with a shared vault). Here the outcome of the rest
// of the pattern after a star, at each text position, is worked out once: the
// runs of stars that try several positions are tabulated from the last one
// back, each table read by the run before it, so the work is bounded by
// pattern length times text length and nothing recurses deeper than two calls.
//
// Most patterns end their tries long before that, and the tries themselves
// are quicker than building tables, so they run first within a budget of
// steps; a pattern that spends it is matched again by the tables.
// kOutOfSteps is the spent budget.
enum class Outcome : unsigned char { kMatch, kNoMatch, kAbortAll, kAbortToDoubleStar, kOutOfSteps };

// Pattern and text are read through these so that the end reads as NUL, as
// in the classic formulation of this algorithm.
struct Cursor {
  std::string_view s;
  size_t i;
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

bool IsNamedClass(std::string_view name) {
  static constexpr std::string_view kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                "lower", "print", "punct", "space", "upper", "xdigit"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

enum class ClassVerdict { kIn, kOut, kMalformed };

// Reads the class starting at p.i (its "[") and leaves p.i on its "]". Where
// the class ends depends on the pattern alone, never on t_ch.
ClassVerdict MatchClass(Cursor& p, unsigned char t_ch) {
  const std::string_view pattern = p.s;
  ++p.i;
  unsigned char p_ch = p.at();
  if (p_ch == '^') p_ch = '!';
  const bool negated = p_ch == '!';
  if (negated) {
    ++p.i;
    p_ch = p.at();
  }
  unsigned char prev_ch = 0;
  bool matched = false;
  bool first = true;
  for (;;) {
    if (!first) {
      prev_ch = p_ch;
      ++p.i;
      p_ch = p.at();
      if (p.i < pattern.size() && p_ch == ']') break;
    }
    first = false;
    if (p.i >= pattern.size()) return ClassVerdict::kMalformed;
    if (p_ch == '\\') {
      ++p.i;
      p_ch = p.at();
      if (p.i >= pattern.size()) return ClassVerdict::kMalformed;
      if (t_ch == p_ch) matched = true;
    } else if (p_ch == '-' && prev_ch && p.i + 1 < pattern.size() && p.at(1) != ']') {
      ++p.i;
      p_ch = p.at();
      if (p_ch == '\\') {
        ++p.i;
        p_ch = p.at();
        if (p.i >= pattern.size()) return ClassVerdict::kMalformed;
      }
      if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
      p_ch = 0;  // a range is not the start of another range
    } else if (p_ch == '[' && p.at(1) == ':') {
      const size_t name_start = p.i + 2;
      size_t k = name_start;
      while (k < pattern.size() && pattern[k] != ']') ++k;
      if (k >= pattern.size()) return ClassVerdict::kMalformed;
      if (k - name_start < 1 || pattern[k - 1] != ':') {
        // No ":]": the "[" is an ordinary member.
        p_ch = '[';
        if (t_ch == p_ch) matched = true;
        continue;
      }
      const std::string_view name = pattern.substr(name_start, k - 1 - name_start);
      if (!IsNamedClass(name)) return ClassVerdict::kMalformed;
      if (InNamedClass(name, t_ch)) matched = true;
      p.i = k;
      p_ch = 0;
    } else if (t_ch == p_ch) {
      matched = true;
    }
  }
  return matched != negated ? ClassVerdict::kIn : ClassVerdict::kOut;
}

// A run of stars as the matcher treats it; all of it follows from the pattern.
struct Star {
  enum class Kind {
    kTrailing,  // ends the pattern: decided on the spot
    kToSlash,   // one "*" before "/": takes the rest of this element, no tries
    kTries,     // tries every text position from here on
  };
  Kind kind;
  size_t after;  // pattern position after the stars
  bool match_slash;
  bool zero_folder;  // "**/", which may also match no folder: the rest after the slash is tried too
};

// pos is the first "*" of the run.
Star ParseStar(std::string_view pattern, size_t pos, bool pathname) {
  Cursor p{pattern, pos + 1};
  Star star{Star::Kind::kTries, 0, !pathname, false};
  if (p.at() == '*' && p.i < pattern.size()) {
    const bool after_slash = pos == 0 || pattern[pos - 1] == '/';
    while (p.i < pattern.size() && p.at() == '*') ++p.i;
    if (!pathname) {
      star.match_slash = true;
    } else if (after_slash && (p.i >= pattern.size() || p.at() == '/' || (p.at() == '\\' && p.at(1) == '/'))) {
      star.zero_folder = p.at() == '/' && p.i < pattern.size();
      star.match_slash = true;
    } else {
      star.match_slash = false;
    }
  }
  star.after = p.i;
  if (p.i >= pattern.size()) {
    star.kind = Star::Kind::kTrailing;
  } else if (!star.match_slash && p.at() == '/') {
    star.kind = Star::Kind::kToSlash;
  }
  return star;
}

// For one run of tries: the outcome of its tries from each text position
// (index = text position, up to and including the end), and for "**/" the
// outcome of the rest after the slash at each position.
struct Table {
  std::vector<Outcome> tries;
  std::vector<Outcome> zero_folder;
};

class Matcher {
 public:
  Matcher(std::string_view pattern, std::string_view text, bool pathname)
      : pattern_(pattern), text_(text), pathname_(pathname) {}

  // tabulate: straight to the tables, for patterns with several runs of tries.
  bool Run(bool tabulate) const {
    const size_t count = RunsOfTries(nullptr);
    if (count <= 1) return Walk(0, 0, nullptr) == Outcome::kMatch;
    if (!tabulate && count <= kMostNestedTries) {
      // A few times the steps the tables would take: everyday patterns end
      // well within it, and the two together stay within a few times the
      // tables' own.
      steps_ = 8 * count * (text_.size() + 1);
      const Outcome tried = Walk(0, 0, nullptr);
      if (tried != Outcome::kOutOfSteps) return tried == Outcome::kMatch;
      steps_ = kUnbounded;  // the last run's tries inside the tables need no budget
    }
    std::vector<Star> runs;
    (void)RunsOfTries(&runs);
    tabulating_ = true;
    Table next = Tabulate(runs.back(), nullptr);
    for (size_t k = runs.size() - 1; k-- > 0;) next = Tabulate(runs[k], &next);
    return Walk(0, 0, &next) == Outcome::kMatch;
  }

 private:
  // How many runs of tries the pattern has, found the way Walk finds them;
  // each one, in order, into runs when given.
  size_t RunsOfTries(std::vector<Star>* runs) const {
    size_t count = 0;
    Cursor p{pattern_, 0};
    while (p.i < pattern_.size()) {
      switch (p.at()) {
        case '\\':
          p.i += 2;
          break;
        case '[':
          if (MatchClass(p, 0) == ClassVerdict::kMalformed) return count;
          ++p.i;
          break;
        case '*': {
          const Star star = ParseStar(pattern_, p.i, pathname_);
          if (star.kind == Star::Kind::kTrailing) return count;
          if (star.kind == Star::Kind::kTries) {
            ++count;
            if (runs != nullptr) runs->push_back(star);
          }
          p.i = star.after;
          break;
        }
        default:
          ++p.i;
      }
    }
    return count;
  }

  // The tries nest one call deep for each run of tries: beyond this many the
  // tables are used at once, which need no deeper calls.
  static constexpr size_t kMostNestedTries = 64;

  // Matches from pattern position pi and text position ti until the pattern
  // ends or a run of tries: that run's outcomes come from table when given,
  // else they are worked out here by trying (within the budget of steps when
  // the pattern has more than one run).
  Outcome Walk(size_t pi, size_t ti, const Table* table) const {
    if (table == nullptr && steps_ != kUnbounded) {
      if (steps_ == 0) return Outcome::kOutOfSteps;
      --steps_;
    }
    Cursor p{pattern_, pi};
    Cursor t{text_, ti};
    for (; p.i < pattern_.size(); ++p.i, ++t.i) {
      unsigned char p_ch = p.at();
      const unsigned char t_ch = t.at();
      const bool text_ended = t.i >= text_.size();
      if (text_ended && p_ch != '*') return Outcome::kAbortAll;
      switch (p_ch) {
        case '\\':
          ++p.i;
          p_ch = p.at();
          if (p.i >= pattern_.size() || t_ch != p_ch) return Outcome::kNoMatch;
          continue;
        default:
          if (t_ch != p_ch) return Outcome::kNoMatch;
          continue;
        case '?':
          if (pathname_ && t_ch == '/') return Outcome::kNoMatch;
          continue;
        case '*': {
          const Star star = ParseStar(pattern_, p.i, pathname_);
          if (star.kind == Star::Kind::kTrailing) {
            // A trailing "**" takes everything, a trailing "*" only the rest of one element.
            if (!star.match_slash && NextSlash(t.i) < text_.size()) return Outcome::kNoMatch;
            return Outcome::kMatch;
          }
          if (star.kind == Star::Kind::kToSlash) {
            // One "*" before a slash takes the rest of this element.
            const size_t slash = NextSlash(t.i);
            if (slash >= text_.size()) return Outcome::kNoMatch;
            p.i = star.after;
            t.i = slash;
            continue;  // the slash itself is matched by the loop
          }
          if (table != nullptr) {
            if (star.zero_folder && table->zero_folder[t.i] == Outcome::kMatch) return Outcome::kMatch;
            return table->tries[t.i];
          }
          // "**/" may match no folder at all: try the rest right here.
          if (star.zero_folder) {
            const Outcome here = Walk(star.after + 1, t.i, nullptr);
            if (here == Outcome::kMatch || here == Outcome::kOutOfSteps) return here;
          }
          return Tries(star, t.i);
        }
        case '[':
          switch (MatchClass(p, t_ch)) {
            case ClassVerdict::kMalformed:
              return Outcome::kAbortAll;
            case ClassVerdict::kOut:
              return Outcome::kNoMatch;
            case ClassVerdict::kIn:
              if (pathname_ && t_ch == '/') return Outcome::kNoMatch;
              continue;
          }
      }
    }
    return t.i < text_.size() ? Outcome::kNoMatch : Outcome::kMatch;
  }

  // The tries of a run, from text position ti on.
  Outcome Tries(const Star& star, size_t ti) const {
    const unsigned char want = static_cast<unsigned char>(pattern_[star.after]);
    const bool literal = !IsGlobSpecial(want);
    for (size_t t = ti; t < text_.size(); ++t) {
      if (literal) {
        // A literal after the star: skip ahead to its next occurrence.
        while (t < text_.size() && (star.match_slash || text_[t] != '/') &&
               static_cast<unsigned char>(text_[t]) != want) {
          ++t;
        }
        // Met nowhere before the end: no later start of any star meets it either.
        if (t >= text_.size()) return Outcome::kAbortAll;
        if (static_cast<unsigned char>(text_[t]) != want) return Outcome::kNoMatch;
      }
      const Outcome rest = Walk(star.after, t, nullptr);
      if (rest == Outcome::kOutOfSteps) return rest;
      if (const Outcome decided = Decide(star, rest, t); decided != Outcome::kNoMatch) return decided;
    }
    return Outcome::kAbortAll;
  }

  // What one try at t decides: kNoMatch means "go on to the next position".
  Outcome Decide(const Star& star, Outcome rest, size_t t) const {
    if (rest != Outcome::kNoMatch) {
      if (!star.match_slash || rest != Outcome::kAbortToDoubleStar) return rest;
    } else if (!star.match_slash && text_[t] == '/') {
      return Outcome::kAbortToDoubleStar;
    }
    return Outcome::kNoMatch;
  }

  // The same tries as Tries, for every start position at once, from the end
  // back: the tries from t end where those from t + 1 end unless t decides.
  Table Tabulate(const Star& star, const Table* next) const {
    const size_t n = text_.size();
    Table out;
    out.tries.assign(n + 1, Outcome::kAbortAll);
    if (star.zero_folder) {
      out.zero_folder.resize(n + 1);
      for (size_t t = 0; t <= n; ++t) out.zero_folder[t] = Walk(star.after + 1, t, next);
    }
    const unsigned char want = static_cast<unsigned char>(pattern_[star.after]);
    const bool literal = !IsGlobSpecial(want);
    for (size_t t = n; t-- > 0;) {
      const unsigned char c = static_cast<unsigned char>(text_[t]);
      if (literal && c != want) {
        // The skip ahead passes t, or stops at a slash a single star cannot cross.
        out.tries[t] = !star.match_slash && c == '/' ? Outcome::kNoMatch : out.tries[t + 1];
        continue;
      }
      const Outcome decided = Decide(star, Walk(star.after, t, next), t);
      out.tries[t] = decided != Outcome::kNoMatch ? decided : out.tries[t + 1];
    }
    return out;
  }

  // The first slash at or after t (the text's size when none), looked up
  // once per position in a long text, so a star before a slash costs the
  // same at every try.
  size_t NextSlash(size_t t) const {
    // A short text is searched, sparing the table's allocation.
    if (!tabulating_ && text_.size() <= 256) return std::min(text_.find('/', t), text_.size());
    if (next_slash_.empty()) {
      next_slash_.resize(text_.size() + 1);
      size_t slash = text_.size();
      for (size_t k = text_.size() + 1; k-- > 0;) {
        if (k < text_.size() && text_[k] == '/') slash = k;
        next_slash_[k] = slash;
      }
    }
    return next_slash_[std::min(t, text_.size())];
  }

  static constexpr size_t kUnbounded = static_cast<size_t>(-1);

  std::string_view pattern_;
  std::string_view text_;
  bool pathname_;
  mutable std::vector<size_t> next_slash_;
  mutable size_t steps_ = kUnbounded;  // the Walk calls the tries may still make
  mutable bool tabulating_ = false;
};

}  // namespace

bool WildMatch(std::string_view pattern, std::string_view text, bool pathname) {
  return Matcher(pattern, text, pathname).Run(false);
}

bool WildMatchByTables(std::string_view pattern, std::string_view text, bool pathname) {
  return Matcher(pattern, text, pathname).Run(true);
}

PrefixMatcher::PrefixMatcher(std::string_view pattern, bool pathname) {
  Cursor p{pattern, 0};
  while (p.i < pattern.size()) {
    const unsigned char c = p.at();
    if (c == '*') {
      const Star star = ParseStar(pattern, p.i, pathname);
      steps_.push_back(Step{.star = true, .match_slash = star.match_slash, .zero_folder = star.zero_folder});
      p.i = star.after;
      continue;
    }
    Step step;
    if (c == '\\') {
      ++p.i;
      if (p.i >= pattern.size()) {
        dead_ = true;
        return;
      }
      step.bytes[p.at()] = true;
    } else if (c == '?') {
      step.bytes.set();
      if (pathname) step.bytes['/'] = false;
    } else if (c == '[') {
      // Where a class ends and whether it is malformed follow from the
      // pattern alone; which bytes it takes is asked of each.
      size_t end = p.i;
      for (unsigned t = 0; t < 256; ++t) {
        Cursor at = p;
        const ClassVerdict verdict = MatchClass(at, static_cast<unsigned char>(t));
        if (verdict == ClassVerdict::kMalformed) {
          dead_ = true;
          return;
        }
        step.bytes[t] = verdict == ClassVerdict::kIn;
        end = at.i;
      }
      if (pathname) step.bytes['/'] = false;
      p.i = end;
    } else {
      step.bytes[c] = true;
    }
    steps_.push_back(step);
    ++p.i;
  }
}

void PrefixMatcher::Close(std::vector<char>& states) const {
  for (size_t s = 0; s < steps_.size(); ++s) {
    if (!states[s] || !steps_[s].star) continue;
    states[s + 1] |= kActive | kEntered;
    // No folder at all is one choice where the star begins, not after it
    // took bytes; the step after the star is its slash.
    if (steps_[s].zero_folder && (states[s] & kEntered)) states[s + 2] |= kActive | kEntered;
  }
}

std::vector<bool> PrefixMatcher::Match(std::string_view text, const std::vector<size_t>& ends) const {
  std::vector<bool> out(ends.size(), false);
  if (dead_) return out;
  const size_t accept = steps_.size();
  std::vector<char> now(accept + 1, 0), next(accept + 1, 0);
  now[0] = kActive | kEntered;
  Close(now);
  size_t k = 0;
  for (size_t pos = 0;; ++pos) {
    for (; k < ends.size() && ends[k] == pos; ++k) out[k] = now[accept] != 0;
    if (k == ends.size() || pos >= text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t s = 0; s < accept; ++s) {
      if (!now[s]) continue;
      const Step& step = steps_[s];
      if (step.star ? step.match_slash || c != '/' : step.bytes[c]) {
        if (step.star) {
          next[s] |= kActive;  // still within the star's bytes
        } else {
          next[s + 1] |= kActive | kEntered;
        }
        any = true;
      }
    }
    if (!any) break;  // nothing reaches a later prefix
    Close(next);
    now.swap(next);
  }
  return out;
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
