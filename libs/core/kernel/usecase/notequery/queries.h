// The plain note queries: each passes the vault and its arguments to one
// index question; the headings keep the order the caller asked in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::notequery {

struct NoteHeadings {
  std::string Path;
  std::vector<shared::note::domain::Heading> Headings;

  friend bool operator==(const NoteHeadings&, const NoteHeadings&) = default;
};

class GetOpeningNote {
 public:
  explicit GetOpeningNote(std::shared_ptr<port::notequery::OpeningNotes> queries) : queries_(std::move(queries)) {}
  base::Result<std::optional<shared::note::domain::NoteRef>> Execute(const base::Context& ctx,
                                                                     const shared::note::domain::VaultID& vault) const;

 private:
  std::shared_ptr<port::notequery::OpeningNotes> queries_;
};

class ListHeadings {
 public:
  explicit ListHeadings(std::shared_ptr<port::notequery::Headings> queries) : queries_(std::move(queries)) {}
  // One entry per path the index answers, in the order of the paths; all
  // paths are asked at once.
  base::Result<std::vector<NoteHeadings>> Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                  const std::vector<std::string>& paths) const;

 private:
  std::shared_ptr<port::notequery::Headings> queries_;
};

class ResolveLinks {
 public:
  explicit ResolveLinks(std::shared_ptr<port::notequery::LinkQueries> links) : links_(std::move(links)) {}
  // The targets, written in the note at from, that resolve, each under its
  // text as given.
  base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> Execute(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::string& from,
      const std::vector<std::string>& targets) const;

 private:
  std::shared_ptr<port::notequery::LinkQueries> links_;
};

}  // namespace quorl::core::kernel::usecase::notequery
