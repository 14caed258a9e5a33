// What a reader needs of a note at a glance: its type and frontmatter values.
#pragma once

#include <optional>

#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::domain::frontmatter {

struct Head {
  shared::note::domain::NoteType Type;
  // Absent when the note has no frontmatter.
  std::optional<shared::note::domain::Frontmatter> Values;

  friend bool operator==(const Head&, const Head&) = default;
};

}  // namespace quorl::core::kernel::domain::frontmatter
