// The table from file names to content types and back to extensions, built
// from glob lists in the globs2 form of the shared MIME-info database
// ("weight:type:pattern[:flags]" lines). Literal names win over suffixes,
// suffixes over other patterns, and a case-sensitive suffix over one of any
// weight; within each kind the higher weight wins, then the longer pattern,
// then the list given first, then the earlier line.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/note/domain/words.h"

namespace quorl::core::kernel::domain::contenttype {

using shared::note::domain::ContentType;

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The program's own small glob list, for the types it names itself (notes,
// PDF and EPUB books, the images, sounds and films it shows): laid beneath
// the system's database, it answers the names that database leaves
// unanswered, and all names on a system without one.
std::string_view OwnGlobs();

struct Glob {
  int weight = 0;
  ContentType contentType;
  std::string pattern;  // lower case unless case-sensitive
  bool isCaseSensitive = false;
};

// One line as a glob; false for comments and lines that do not parse.
bool ParseGlob(std::string_view line, Glob& glob);
// Shell-style matching: "*", "?", "[...]" with ranges and "!"/"^", "\" escapes.
bool MatchGlob(std::string_view pattern, std::string_view name);

class Table {
 public:
  // Lines that do not parse are skipped, and so are lines longer than
  // kMaxLine bytes.
  static Table Parse(std::string_view text);
  // The lists of several folders of the database, the most important first
  // (as the data folders of the user and the system are ordered). A type's
  // "__NOGLOBS__" line sets aside what the lists after its own say of that
  // type.
  static Table Parse(const std::vector<std::string_view>& texts);

  static constexpr size_t kMaxLine = 4096;

  // The content type of a file name or path (its last element decides).
  ContentType GetContentType(std::string_view name) const;
  // The extensions, without the dot, whose files have a type the pattern
  // matches; sorted.
  std::vector<std::string> ListExtensions(const ContentType& pattern) const;

  size_t CountLiterals() const { return literals_.size(); }
  size_t CountSuffixKeys() const { return suffixes_.size(); }
  size_t CountOthers() const { return others_.size(); }

 private:
  // A glob and its place in the order of precedence (0 first).
  struct Ranked {
    Glob glob;
    size_t rank = 0;
  };
  // The first glob of the best rank among the suffixes of name (from its
  // first dot on), case-sensitive ones first; null when none matches.
  const ContentType* FindSuffix(std::string_view name) const;

  // Each in the order of precedence.
  std::vector<Ranked> literals_;
  std::unordered_map<std::string, std::vector<Ranked>> suffixes_;
  std::vector<Ranked> others_;
};

}  // namespace quorl::core::kernel::domain::contenttype
