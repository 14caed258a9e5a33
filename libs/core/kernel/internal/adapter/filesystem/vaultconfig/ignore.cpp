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

bool IgnoreList::Matches(std::string_view path) const {
  if (patterns_.empty()) return false;
  bool is_folder = false;
  while (!path.empty() && path.back() == '/') {
    is_folder = true;
    path.remove_suffix(1);
  }
  if (path.empty()) return false;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (Decide(path.substr(0, slash), true) == Verdict::kIgnore) return true;
  }
  return Decide(path, is_folder) == Verdict::kIgnore;
}

Ignoring::Ignoring() : defaults_({".*"}) {}

Ignoring::Ignoring(const std::vector<std::string>& patterns) : defaults_({".*"}), vaults_(patterns) {}

bool Ignoring::MatchesPath(std::string_view path) const { return defaults_.Matches(path) || vaults_.Matches(path); }

bool Ignoring::MatchesOwn(std::string_view path, bool is_folder) const {
  return defaults_.MatchesOwn(path, is_folder) || vaults_.MatchesOwn(path, is_folder);
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
