// A saved search is a note of type "search" whose body holds exactly one
// fenced block with the info string "quorl-query"; the block's text is the
// query. This reads that query, makes new notes and replaces the query in
// place, keeping the rest of the note as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::tools_saved_search::backend::searchnote {

// "not a saved search": callers wrap it as "<path> is not a saved search".
const base::Error& ErrNotSearch();
// "the note has more than one quorl-query block"
const base::Error& ErrSeveralBlocks();

inline constexpr std::string_view kSearchType = "search";
inline constexpr std::string_view kInfo = "quorl-query";

// A fault of the note; every one this package reports is at 1:1.
struct Problem {
  int64_t Line = 1;
  int64_t Column = 1;
  std::string Message;

  friend bool operator==(const Problem&, const Problem&) = default;
};

struct Contents {
  std::string ID;
  std::string Title;
  // Only when the note holds exactly one query block.
  std::string Query;
  // Empty for a valid saved search.
  std::vector<Problem> Problems;
};

// Never fails: every fault of the note becomes one problem.
Contents Read(std::string_view content, const shared::note::domain::FileStat& stat);

bool IsSearch(const shared::note::domain::Note& note);

// The bytes of a new saved-search note. name_is_title tells that the file
// name made from the title is the title itself; otherwise the title is kept
// in the frontmatter.
base::Result<std::string> Create(std::string_view id, std::string_view title, bool name_is_title,
                                 std::string_view query);

// The note with its query replaced (or a query block appended when it has
// none).
base::Result<std::string> Apply(std::string_view content, std::string_view query);

// A new query block: backtick fences long enough for the query's own lines.
std::string FormatBlock(std::string_view query);
int64_t GetFenceLength(std::string_view query, char mark);

}  // namespace quorl::plugins::tools_saved_search::backend::searchnote
