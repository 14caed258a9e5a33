// Ignore patterns with the rules of ignore files: one pattern a line, "#"
// comments, "!" to keep again, a trailing "/" for folders only, a slash
// elsewhere anchoring the pattern at the vault's top, "**" across folders.
// A path is ignored when it is matched itself or when a folder above it is:
// nothing below an ignored folder can be kept again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/internal/adapter/filesystem/vaultconfig/wildmatch.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {

class IgnoreList {
 public:
  IgnoreList() = default;
  explicit IgnoreList(const std::vector<std::string>& lines);

  // path is vault-relative with "/"; a trailing "/" marks a folder.
  bool Matches(std::string_view path) const;

  // What the last matching pattern says of path alone, its folders not looked
  // at: for callers that walk down and know no folder above is ignored.
  bool MatchesOwn(std::string_view path, bool is_folder) const;

  bool empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string text;      // without "!", a trailing "/" and a leading "/"
    size_t literal = 0;    // bytes before the first wildcard
    bool negated = false;
    bool folder_only = false;
    bool any_depth = false;  // no slash: matches the last element at any depth
    // The part after the literal head, for an anchored pattern, made once.
    std::shared_ptr<const PrefixMatcher> rest;
  };
  enum class Verdict { kNone, kIgnore, kKeep };
  Verdict Decide(std::string_view path, bool is_folder) const;
  // Whether p matches each of path's first ends[k] bytes; the last end is
  // the path's own (a folder when is_folder), the others its folders'.
  std::vector<bool> Hits(const Pattern& p, std::string_view path, const std::vector<size_t>& ends,
                         bool is_folder) const;

  std::vector<Pattern> patterns_;
};

// The matcher of a vault: the built-in ".*" and the vault's own patterns.
class Ignoring {
 public:
  Ignoring();
  explicit Ignoring(const std::vector<std::string>& patterns);

  // True when the built-in pattern or the vault's patterns ignore path (a
  // trailing "/" marks a folder).
  bool MatchesPath(std::string_view path) const;
  // Same, for a path none of whose folders is ignored.
  bool MatchesOwn(std::string_view path, bool is_folder) const;

 private:
  IgnoreList defaults_;
  IgnoreList vaults_;
};

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
