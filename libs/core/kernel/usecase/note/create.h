// Making new notes: from a title, as the first free "Untitled note", and as
// the parent, child or jump of an existing note (the new note holds the link
// back; the existing note is not touched).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/note/note_edits.h"
#include "core/kernel/usecase/note/connections.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/domain/link.h"
#include "shared/note/edit/ports.h"

namespace quorl::core::kernel::usecase::note {

using port::note::ErrBadRelation;
using port::note::ErrNoUntitledName;

using port::note::NewNote;

using port::note::Created;
using port::note::CreateResult;

class Create final : public port::note::NoteCreator {
 public:
  // names may be null: links then address notes by their base names and
  // Shares stays empty; else it outlives the use case.
  Create(Ports ports, edit::NameQueries* names, port::vaultport::WriteAdmission* admission)
      : ports_(std::move(ports)), names_(names), admission_(admission) {}

  // Names the file after the title.
  Created Execute(const base::Context& ctx, const Vault& vault, NewNote note) const override;
  // Takes the first free title of "Untitled note", "Untitled note 2" … "Untitled note 100".
  Created ExecuteUntitled(const base::Context& ctx, const Vault& vault, NewNote note) const override;

 private:
  base::Result<void> ResolveNamed(const base::Context& ctx, const Vault& vault, NewNote& note) const;
  Created Titled(const base::Context& ctx, const Vault& vault, const NewNote& note) const;

  Ports ports_;
  edit::NameQueries* names_;
  port::vaultport::WriteAdmission* admission_;
};

// A new note as the parent, child or jump of the note at from.
class CreateInRelation final : public port::note::RelatedNoteCreator {
 public:
  // create outlives the use case; names may be null (links address notes
  // by their base names), else it does too.
  CreateInRelation(const Create& create, edit::NameQueries* names) : create_(create), names_(names) {}

  // role is the relation the new note has to from: asking for a "child"
  // makes a note that names from as its "parent".
  Created Execute(const base::Context& ctx, const Vault& vault, const std::string& from,
                  const shared::note::domain::LinkRole& role, const std::string& title, const std::string& type,
                  const shared::note::domain::LinkMarker& marker) const override;

 private:
  const Create& create_;
  edit::NameQueries* names_;
};

}  // namespace quorl::core::kernel::usecase::note
