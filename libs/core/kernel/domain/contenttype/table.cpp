/*
 * Turns lists of weighted glob lines into a lookup from file name to content type. Parse reads the
 * lines through ParseGlob, sorts the globs it keeps into one order of precedence and deals them
 * out to exact names, a map keyed by suffix, and a rest that has to be matched one by one.
 * GetContentType asks these three in turn and stops at the first answer, so the lookups rely on
 * the order Parse left behind. ListExtensions goes the other way by putting candidate extensions
 * back through GetContentType.
 */
#include "core/kernel/domain/contenttype/table.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/unicode.h"
#include "shared/note/domain/handlers.h"

namespace quorl::core::kernel::domain::contenttype {

namespace {

constexpr std::string_view kSpecial = "*?[";
// The pattern of a line that sets aside the type's globs of less important
// lists, as written and as a pattern without "cs" is kept.
constexpr std::string_view kNoGlobs = "__NOGLOBS__";
constexpr std::string_view kNoGlobsLower = "__noglobs__";

bool HasSpecial(std::string_view pattern) { return pattern.find_first_of(kSpecial) != std::string_view::npos; }

// "*" then "." and nothing special after the star.
bool IsSimpleSuffix(std::string_view pattern) {
  // The check for special characters starts at the dot because the leading star is itself one:
  // "*.tar.gz" passes, "*.[ch]" and "*~" do not.
  return pattern.size() >= 2 && pattern[0] == '*' && pattern[1] == '.' && !HasSpecial(pattern.substr(1));
}

// One bracket expression at p[i] (just after "["): whether r is in its
// class; end is set past the closing "]". False with end = npos when the
// class never closes.
bool MatchClass(std::string_view p, size_t i, char32_t r, size_t& end) {
  bool negated = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  // A "]" in first place is a member, not the end: "[]a]" holds "]" and "a".
  bool first = true;
  for (;;) {
    if (i >= p.size()) {
      end = std::string_view::npos;
      return false;
    }
    if (p[i] == ']' && !first) break;
    first = false;
    auto readRune = [&](char32_t& out) {
      if (p[i] == '\\') {
        ++i;
        if (i >= p.size()) return false;
      }
      const auto d = base::DecodeRune(p, i);
      out = d.rune;
      i += d.size;
      return true;
    };
    char32_t lo;
    if (!readRune(lo)) {
      end = std::string_view::npos;
      return false;
    }
    char32_t hi = lo;
    // A "-" right before the closing "]" is a plain member, so "[a-]" holds "a" and "-".
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      if (!readRune(hi)) {
        end = std::string_view::npos;
        return false;
      }
    }
    // No early return on a hit, since the loop must still find the closing "]" to set end. A
    // reversed range such as "z-a" holds nothing.
    if (lo <= r && r <= hi) matched = true;
  }
  end = i + 1;
  return matched != negated;
}

// Refuses a trailing backslash and a class that never closes. Classes are scanned with a dummy
// character, as only end matters here.
bool IsValidPattern(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return false;
      i += 1 + base::DecodeRune(p, i + 1).size;
    } else if (p[i] == '[') {
      size_t end;
      (void)MatchClass(p, i + 1, 0, end);
      if (end == std::string_view::npos) return false;
      i = end;
    } else {
      ++i;
    }
  }
  return true;
}

// The last element of a path; "." for an empty name, "/" for slashes alone.
std::string_view BaseName(std::string_view name) {
  if (name.empty()) return ".";
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return "/";
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

// On a mismatch it goes back to the last star only, which is enough because a later star can
// absorb whatever an earlier one would. With "a*bc" on "abbc" the star first takes nothing, "c"
// fails against the second "b", then the star takes the first "b" and the rest fits.
bool MatchGlob(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  // The last star and where its run began, for backtracking.
  size_t starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      const char c = p[pi];
      if (c == '*') {
        starP = pi++;
        starS = si;
        continue;
      }
      const auto d = base::DecodeRune(s, si);
      if (c == '?') {
        ++pi;
        si += d.size;
        continue;
      }
      if (c == '[') {
        size_t end;
        if (MatchClass(p, pi + 1, d.rune, end)) {
          pi = end;
          si += d.size;
          continue;
        }
        if (end == std::string_view::npos) return false;
      } else {
        size_t at = pi;
        // An escaped character is compared literally; a backslash at the very end of the pattern
        // stands for itself.
        if (c == '\\' && pi + 1 < p.size()) ++at;
        const auto pd = base::DecodeRune(p, at);
        if (pd.size == d.size && p.substr(at, pd.size) == s.substr(si, d.size)) {
          pi = at + pd.size;
          si += d.size;
          continue;
        }
      }
    }
    if (starP == std::string_view::npos) return false;
    // Let the last star take one more character.
    pi = starP + 1;
    // Steps by a whole character, so that a retry does not start inside a multi-byte sequence.
    starS += base::DecodeRune(s, starS).size;
    si = starS;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Writes glob only when the whole line parses; fields after the fourth are ignored.
bool ParseGlob(std::string_view line, Glob& glob) {
  if (line.empty() || line.front() == '#') return false;
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() < 3) return false;
  int weight = 0;
  const auto [end, ec] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), weight);
  // The number must fill its field: "50x", an empty field and a value too large for int are
  // refused.
  if (ec != std::errc() || end != fields[0].data() + fields[0].size()) return false;
  auto type = shared::note::domain::ParseContentType(fields[1]);
  if (!type) return false;
  bool caseSensitive = false;
  if (fields.size() > 3) {
    for (size_t start = 0;;) {
      const size_t comma = fields[3].find(',', start);
      if (fields[3].substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == "cs") {
        caseSensitive = true;
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  if (fields[2].empty() || !IsValidPattern(fields[2])) return false;
  glob = Glob{weight, std::move(*type), caseSensitive ? std::string(fields[2]) : base::ToLower(fields[2]),
              caseSensitive};
  return true;
}

Table Table::Parse(std::string_view text) { return Parse(std::vector<std::string_view>{text}); }

Table Table::Parse(const std::vector<std::string_view>& texts) {
  struct Parsed {
    Glob glob;
    size_t length = 0;  // of the pattern as written
    size_t list = 0;
    size_t line = 0;
  };
  std::vector<Parsed> globs;
  // The types whose globs a more important list set aside.
  std::set<std::string> setAside;
  for (size_t list = 0; list < texts.size(); ++list) {
    const std::string_view text = texts[list];
    // Kept apart from setAside until the list ends, so a marker leaves the globs of its own list
    // in force, whether they stand before or after it.
    std::set<std::string> cleared;
    size_t number = 0;
    for (size_t start = 0; start < text.size(); ++number) {
      size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = text.substr(start, nl - start);
      // Moved on before the checks below, so that a skipped line still advances the loop.
      start = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxLine) continue;
      Glob glob;
      if (!ParseGlob(line, glob)) continue;
      if (glob.pattern == kNoGlobs || glob.pattern == kNoGlobsLower) {
        cleared.insert(glob.contentType.str());
        continue;
      }
      if (setAside.contains(glob.contentType.str())) continue;
      // The pattern's length as written: the third field.
      const size_t first = line.find(':');
      const size_t second = line.find(':', first + 1);
      const size_t third = line.find(':', second + 1);
      // Measured on the line because the glob's own pattern may have been lower-cased.
      // "50:text/x-c++src:*.C:cs" has colons at 2, 16 and 20, which gives 20 - 17 = 3.
      const size_t length = (third == std::string_view::npos ? line.size() : third) - (second + 1);
      globs.push_back({std::move(glob), length, list, number});
    }
    setAside.insert(cleared.begin(), cleared.end());
  }
  std::stable_sort(globs.begin(), globs.end(), [](const Parsed& a, const Parsed& b) {
    if (a.glob.weight != b.glob.weight) return a.glob.weight > b.glob.weight;
    if (a.length != b.length) return a.length > b.length;
    if (a.list != b.list) return a.list < b.list;
    return a.line < b.line;
  });
  Table table;
  for (size_t rank = 0; rank < globs.size(); ++rank) {
    Ranked ranked{std::move(globs[rank].glob), rank};
    if (!HasSpecial(ranked.glob.pattern)) {
      table.literals_.push_back(std::move(ranked));
    } else if (IsSimpleSuffix(ranked.glob.pattern)) {
      // The key keeps its dot, "*.tar.gz" becoming ".tar.gz", to equal what FindSuffix cuts from a
      // name. Globs arrive in rank order, so each key's vector is sorted as well.
      std::string key = ranked.glob.pattern.substr(1);
      table.suffixes_[key].push_back(std::move(ranked));
    } else {
      table.others_.push_back(std::move(ranked));
    }
  }
  return table;
}

const ContentType* Table::FindSuffix(std::string_view name) const {
  // A full pass over the case-sensitive globs comes first, so one of them wins even against a
  // better rank in the second pass. For "a.tar.gz" each pass tries ".tar.gz" and then ".gz"; rank
  // decides, not length alone.
  for (const bool caseSensitive : {true, false}) {
    const Ranked* best = nullptr;
    for (size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
      const std::string_view suffix = name.substr(dot);
      auto it = suffixes_.find(caseSensitive ? std::string(suffix) : base::ToLower(suffix));
      if (it == suffixes_.end()) continue;
      for (const auto& ranked : it->second) {
        // Both kinds can share a key; the first entry of the wanted kind has that key's best rank,
        // hence the break.
        if (ranked.glob.isCaseSensitive != caseSensitive) continue;
        if (best == nullptr || ranked.rank < best->rank) best = &ranked;
        break;
      }
    }
    if (best != nullptr) return &best->glob.contentType;
  }
  return nullptr;
}

ContentType Table::GetContentType(std::string_view name) const {
  const std::string_view base = BaseName(name);
  const std::string lower = base::ToLower(base);
  for (const auto& [glob, rank] : literals_) {
    if (glob.pattern == (glob.isCaseSensitive ? base : std::string_view(lower))) return glob.contentType;
  }
  if (const ContentType* type = FindSuffix(base)) return *type;
  for (const auto& [glob, rank] : others_) {
    if (MatchGlob(glob.pattern, glob.isCaseSensitive ? base : std::string_view(lower))) return glob.contentType;
  }
  return ContentType(kOctetStream);
}

std::vector<std::string> Table::ListExtensions(const ContentType& pattern) const {
  std::set<std::string> listed;
  for (const auto& [key, globs] : suffixes_) {
    // A case-sensitive key such as ".C" folds to "c" and is then judged by what "file.c" resolves
    // to.
    std::string ext = base::ToLower(std::string_view(key).substr(1));
    if (ext.empty() || ext.find('.') != std::string::npos || listed.contains(ext)) continue;
    // Asks the full lookup instead of trusting the glob's own type, so an extension is listed only
    // under the type that wins for it.
    if (pattern.Matches(GetContentType("file." + ext))) listed.insert(std::move(ext));
  }
  return {listed.begin(), listed.end()};
}

}  // namespace quorl::core::kernel::domain::contenttype
