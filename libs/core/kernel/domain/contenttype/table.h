// The table from file names to content types and back to extensions, built
// from a glob list in the globs2 form of the shared MIME-info database
// ("weight:type:pattern[:flags]" lines). Literal names win over suffixes,
// suffixes over other patterns, and a case-sensitive suffix over one of any
// weight; within each kind the higher weight, then the earlier line wins.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/note/domain/words.h"

namespace quorl::core::kernel::domain::contenttype {

using shared::note::domain::ContentType;

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The glob list compiled into the program, and the database it came from.
std::string_view BuiltinGlobs();
std::string_view BuiltinGlobsVersion();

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
  // Lines that do not parse are skipped.
  static Table Parse(std::string_view text);

  // The content type of a file name or path (its last element decides).
  ContentType GetContentType(std::string_view name) const;
  // The extensions, without the dot, whose files have a type the pattern
  // matches; sorted.
  std::vector<std::string> ListExtensions(const ContentType& pattern) const;

  size_t CountLiterals() const { return literals_.size(); }
  size_t CountSuffixKeys() const { return suffixes_.size(); }
  size_t CountOthers() const { return others_.size(); }

 private:
  const ContentType* FindSuffix(std::string_view suffix, std::string& lowered) const;

  std::vector<Glob> literals_;
  std::unordered_map<std::string, std::vector<Glob>> suffixes_;
  std::vector<Glob> others_;
};

}  // namespace quorl::core::kernel::domain::contenttype
