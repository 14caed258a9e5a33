// The two note use cases the deck neighbourhood rests on: one note's prose
// as read through the vault ports, and a note's links and backlinks.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/transaction.h"
#include "views-flashcards-studio/backend/ports/ports.h"

namespace quorl::plugins::views_flashcards_studio::usecase::note {

using shared::note::domain::Vault;
using Contents = shared::note::edit::Contents;

// The note edit's conditions the wire converters test by identity.
// "the vault was written and the index was not updated"
const base::Error& ErrIndexOutdated();
// "this is more text than a note is written with"
const base::Error& ErrTooLarge();

struct NoteLinks {
  std::vector<shared::note::domain::ResolvedLink> Links;
  std::vector<shared::note::domain::ResolvedLink> Backlinks;
};

// A note that cannot be shown is an outcome; only failures of the reading
// are errors.
struct Read {
  ports::VaultReaders* Readers = nullptr;
  base::Result<Contents> Execute(const base::Context& ctx, const Vault& vault, std::string_view path) const;
};

struct ShowLinks {
  ports::LinkQueries* Links = nullptr;
  base::Result<NoteLinks> Execute(const base::Context& ctx, const Vault& vault, std::string_view path) const;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::note
