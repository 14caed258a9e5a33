// The link tools' use case. The host edits the frontmatter under the
// fingerprint check; this checks what an agent sends and words the failures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agents-tools-vault/backend/ports/ports.h"
#include "shared/note/domain/link.h"

namespace quorl::plugins::agents_tools_vault::backend::links {

// One requested edit, used by Add and Update. Note ends up as the link's Why.
struct LinkChange {
  std::string From, Fingerprint, Address, Role, Type, Label, Note;
};

// The outcome for one change: Fingerprint is set on success, Err on failure.
struct AddResult {
  std::string Fingerprint;
  base::Error Err;
};

struct Listed {
  std::string Path;
  std::vector<shared::note::domain::ResolvedLink> Links, Backlinks;
};

// Fingerprint is the hash after the edit; a further edit of the same note must send this one, not
// the earlier one.
struct Edited {
  std::string Path, Fingerprint;
};

// Holds references only, so the three ports must outlive it.
class UseCase {
 public:
  UseCase(const ports::LinkLookup& lookup, const ports::LinkEditor& editor, const ports::NotePathResolver& resolver)
      : lookup_(lookup), editor_(editor), resolver_(resolver) {}

  base::Result<Listed> List(const base::Context& ctx, std::string_view path) const;
  // Results have the order and length of the changes. The outer error is for an empty list or a
  // failed batch.
  base::Result<std::vector<AddResult>> Add(const base::Context& ctx, const std::vector<LinkChange>& changes) const;
  base::Result<Edited> Update(const base::Context& ctx, const LinkChange& change) const;
  base::Result<Edited> Remove(const base::Context& ctx, std::string_view from, std::string_view fingerprint,
                              std::string_view address, std::string_view role) const;

 private:
  const ports::LinkLookup& lookup_;
  const ports::LinkEditor& editor_;
  const ports::NotePathResolver& resolver_;
};

}  // namespace quorl::plugins::agents_tools_vault::backend::links
