// Frontmatter values of many notes at once, read back from the index, and
// the pages in which readers receive them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/kernel/domain/filechange/filechange.h"
#include "shared/note/domain/frontmatter.h"

namespace quorl::core::kernel::domain::frontmatter {

// One note's frontmatter: every key, or only those a query asked for.
struct Note {
  filechange::SourceID SourceID = 0;
  std::string Path;
  shared::note::domain::Frontmatter Values;

  friend bool operator==(const Note&, const Note&) = default;
};

struct Query {
  std::vector<std::string> Paths;  // empty: every note
  std::vector<std::string> Keys;   // empty: every key
  std::string After;  // only notes at paths after this one, in byte order; empty: from the start
  int64_t Limit = 0;  // the most notes to answer

  friend bool operator==(const Query&, const Query&) = default;
};

struct Page {
  std::vector<Note> Notes;
  std::string After;  // where the next page starts when more may follow
  // The feed's place taken before the page was read: changes after it are
  // the reader's to follow.
  filechange::Cursor Cursor;

  friend bool operator==(const Page&, const Page&) = default;
};

}  // namespace quorl::core::kernel::domain::frontmatter
