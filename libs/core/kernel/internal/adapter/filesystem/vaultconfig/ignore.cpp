#include "core/kernel/internal/adapter/filesystem/vaultconfig/ignore.h"

#include "core/kernel/internal/adapter/filesystem/vaultconfig/wildmatch.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

// Trailing blanks end a pattern unless escaped with "\".
std::string TrimTrailingBlanks(std::string line) {
  size_t last_blank = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (last_blank == std::string::npos) last_blank = i;
    } else if (line[i] == '\\') {
      ++i;
      if (i >= line.size()) return line;
      last_blank = std::string::npos;
    } else {
      last_blank = std::string::npos;
    }
  }
  if (last_blank != std::string::npos) line.resize(last_blank);
  return line;
}

size_t LiteralLength(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '*' || c == '?' || c == '[' || c == '\\') return i;
  }
  return s.size();
}

std::string_view LastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

IgnoreList::IgnoreList(const std::vector<std::string>& lines) {
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    line = TrimTrailingBlanks(std::move(line));
    Pattern p;
    std::string_view text = line;
    if (!text.empty() && text[0] == '!') {
      p.negated = true;
      text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '/') {
      p.folder_only = true;
      text.remove_suffix(1);
    }
    p.any_depth = text.find('/') == std::string_view::npos;
    if (!p.any_depth && text[0] == '/') text.remove_prefix(1);
    p.text = std::string(text);
    p.literal = LiteralLength(p.text);
    if (!p.any_depth) p.rest = std::make_shared<const PrefixMatcher>(std::string_view(p.text).substr(p.literal), true);
    patterns_.push_back(std::move(p));
  }
}

IgnoreList::Verdict IgnoreList::Decide(std::string_view path, bool is_folder) const {
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& p = *it;
    if (p.folder_only && !is_folder) continue;
    bool hit;
    if (p.any_depth) {
      const std::string_view name = LastElement(path);
      hit = p.literal == p.text.size() ? name == p.text : WildMatch(p.text, name, false);
    } else {
      // The literal head is compared first, and the rest is matched on its own,
      // so "**" right after the head counts as standing after a slash.
      const std::string_view text = p.text;
      if (p.literal > path.size() || path.substr(0, p.literal) != text.substr(0, p.literal)) continue;
      const std::string_view pattern_rest = text.substr(p.literal);
      const std::string_view path_rest = path.substr(p.literal);
      hit = (pattern_rest.empty() && path_rest.empty()) || WildMatch(pattern_rest, path_rest, true);
    }
    if (hit) return p.negated ? Verdict::kKeep : Verdict::kIgnore;
  }
  return Verdict::kNone;
}

bool IgnoreList::MatchesOwn(std::string_view path, bool is_folder) const {
  return Decide(path, is_folder) == Verdict::kIgnore;
}

std::vector<bool> IgnoreList::Hits(const Pattern& p, std::string_view path, const std::vector<size_t>& ends,
                                    bool is_folder) const {
  std::vector<bool> hits(ends.size(), false);
  if (p.any_depth) {
    // Each prefix's own last element: every byte of the path is read once.
    size_t start = 0;
    for (size_t k = 0; k < ends.size(); ++k) {
      const std::string_view name = path.substr(start, ends[k] - start);
      hits[k] = p.literal == p.text.size() ? name == p.text : WildMatch(p.text, name, false);
      start = ends[k] + 1;
    }
  } else {
    // As Decide: the literal head first, then the rest of every prefix that
    // holds it, all in one pass over the path after the head.
    if (p.literal > path.size() || path.substr(0, p.literal) != std::string_view(p.text).substr(0, p.literal)) {
      return hits;
    }
    std::vector<size_t> rest_ends;
    size_t first = 0;
    while (first < ends.size() && ends[first] < p.literal) ++first;
    for (size_t k = first; k < ends.size(); ++k) rest_ends.push_back(ends[k] - p.literal);
    const std::vector<bool> rest = p.rest->Match(path.substr(p.literal), rest_ends);
    for (size_t k = first; k < ends.size(); ++k) hits[k] = rest[k - first];
  }
  if (p.folder_only && !is_folder) hits.back() = false;
  return hits;
}

bool IgnoreList::Matches(std::string_view path) const {
  if (patterns_.empty()) return false;
  bool is_folder = false;
  while (!path.empty() && path.back() == '/') {
    is_folder = true;
    path.remove_suffix(1);
  }
  if (path.empty()) return false;
  // The path is ignored when a folder above it or the path itself is, each
  // decided by the last pattern that matches it. Every pattern is matched
  // against all of them in one pass, so the time grows with the path's
  // length, not with its length times its depth.
  std::vector<size_t> ends;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    ends.push_back(slash);
  }
  ends.push_back(path.size());
  std::vector<Verdict> verdicts(ends.size(), Verdict::kNone);
  for (const Pattern& p : patterns_) {
    const std::vector<bool> hits = Hits(p, path, ends, is_folder);
    for (size_t k = 0; k < ends.size(); ++k) {
      if (hits[k]) verdicts[k] = p.negated ? Verdict::kKeep : Verdict::kIgnore;
    }
  }
  for (const Verdict v : verdicts) {
    if (v == Verdict::kIgnore) return true;
  }
  return false;
}

Ignoring::Ignoring() : defaults_({".*"}) {}

Ignoring::Ignoring(const std::vector<std::string>& patterns) : defaults_({".*"}), vaults_(patterns) {}

bool Ignoring::MatchesPath(std::string_view path) const { return defaults_.Matches(path) || vaults_.Matches(path); }

bool Ignoring::MatchesOwn(std::string_view path, bool is_folder) const {
  return defaults_.MatchesOwn(path, is_folder) || vaults_.MatchesOwn(path, is_folder);
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
