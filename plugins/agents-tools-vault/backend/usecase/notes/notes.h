// The note tools' use case: every method works in the one vault its ports
// are bound to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents-tools-vault/backend/ports/ports.h"
#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/note.h"

namespace quorl::plugins::agents_tools_vault::backend::notes {

struct ReadNote {
  std::string Path, Title, Text, Body, Fingerprint;
  shared::note::domain::Frontmatter Frontmatter;
};

struct Written {
  std::string Path, Fingerprint;
  int64_t Bytes = 0;
};

struct Heading {
  int64_t Level = 0;
  std::string Text;
  int64_t Line = 0;   // from 1
  int64_t Start = 0;  // byte offset in the body
};

struct SearchMatch {
  std::string Path, Title, Snippet;
  int64_t Line = 0, Score = 0;
};

struct Matches {
  // None when no note matched; empty for a blank query.
  std::optional<std::vector<SearchMatch>> Found;
  int64_t Total = 0;
};

struct NoteTitle {
  std::string Path, Title, ID;
};

struct Page {
  std::vector<NoteTitle> Notes;
  int64_t Total = 0;
  int64_t NextOffset = 0;  // 0 on the last page
};

struct Titles {
  std::vector<NoteTitle> Notes;
  std::vector<std::string> Missing;
};

// How many notes note_search reads at once.
inline constexpr int kSearchReads = 8;

class UseCase {
 public:
  UseCase(const ports::FileReader& reader, const ports::FileWriter& writer, const ports::Indexer& index,
          const ports::NoteLookup& lookup, const ports::NotePathResolver& resolver)
      : reader_(reader), writer_(writer), index_(index), lookup_(lookup), resolver_(resolver) {}

  base::Result<ReadNote> Read(const base::Context& ctx, std::string_view path) const;
  // Without a fingerprint only a new note is written.
  base::Result<Written> Write(const base::Context& ctx, std::string_view path, const std::optional<std::string>& text,
                              std::string_view fingerprint) const;
  base::Result<std::pair<std::string, std::vector<Heading>>> ListHeadings(const base::Context& ctx,
                                                                          std::string_view path) const;
  base::Result<Matches> Search(const base::Context& ctx, std::string_view query, int64_t limit) const;
  base::Result<Page> List(const base::Context& ctx, std::string_view folder, int64_t limit, int64_t offset) const;
  base::Result<Titles> ListTitles(const base::Context& ctx, const std::vector<std::string>& paths) const;
  base::Result<std::vector<std::string>> ResolveName(const base::Context& ctx, std::string_view name) const;

 private:
  base::Result<std::vector<std::string>> FindPaths(const base::Context& ctx) const;

  const ports::FileReader& reader_;
  const ports::FileWriter& writer_;
  const ports::Indexer& index_;
  const ports::NoteLookup& lookup_;
  const ports::NotePathResolver& resolver_;
};

}  // namespace quorl::plugins::agents_tools_vault::backend::notes
