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
#include "core/kernel/usecase/note/connections.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/domain/link.h"
#include "shared/note/edit/ports.h"

namespace quorl::core::kernel::usecase::note {

// "every untitled note name is taken"
const base::Error& ErrNoUntitledName();
// "a note cannot be created in this relation"
const base::Error& ErrBadRelation();

struct NewNote {
  std::string Title;
  std::string Body;  // the prose below the frontmatter
  std::string Path;  // the folder that receives the note; "" for the top
  std::vector<shared::note::domain::Link> Links;
  std::vector<NamedLink> Named;  // links given by the path of their note
};

struct CreateResult {
  std::string Path;
  std::string ID;
  std::string Title;                // trimmed
  std::vector<std::string> Shares;  // other notes carrying the new note's name
};

// The result is filled whenever the note was written, also beside an error
// that says only the index update or the name lookup failed.
using Created = base::Partial<CreateResult>;

class Create {
 public:
  // names may be null: links then address notes by their base names and
  // Shares stays empty.
  Create(Ports ports, std::shared_ptr<edit::NameQueries> names, port::vaultport::WriteAdmission admission)
      : ports_(std::move(ports)), names_(std::move(names)), admission_(std::move(admission)) {}

  // Names the file after the title.
  Created Execute(const base::Context& ctx, const Vault& vault, NewNote note) const;
  // Takes the first free title of "Untitled note", "Untitled note 2" … "Untitled note 100".
  Created ExecuteUntitled(const base::Context& ctx, const Vault& vault, NewNote note) const;

 private:
  base::Result<void> ResolveNamed(const base::Context& ctx, const Vault& vault, NewNote& note) const;
  Created Titled(const base::Context& ctx, const Vault& vault, const NewNote& note) const;

  Ports ports_;
  std::shared_ptr<edit::NameQueries> names_;
  port::vaultport::WriteAdmission admission_;
};

// A new note as the parent, child or jump of the note at from.
class CreateInRelation {
 public:
  CreateInRelation(std::shared_ptr<const Create> create, std::shared_ptr<edit::NameQueries> names)
      : create_(std::move(create)), names_(std::move(names)) {}

  // role is the relation the new note has to from: asking for a "child"
  // makes a note that names from as its "parent".
  Created Execute(const base::Context& ctx, const Vault& vault, const std::string& from,
                  const shared::note::domain::LinkRole& role, const std::string& title, const std::string& type,
                  const shared::note::domain::LinkMarker& marker) const;

 private:
  std::shared_ptr<const Create> create_;
  std::shared_ptr<edit::NameQueries> names_;
};

}  // namespace quorl::core::kernel::usecase::note
