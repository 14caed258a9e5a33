// Cutting parsed notes into the chunks, headings and recipe the index keeps.
//
// A note is cut in whole-text mode: its body is one large chunk whose text
// begins with the note's title, and its small chunks are cut heading section
// by heading section, each labelled with the heading above it. A note type's
// profile may switch chunks off, choose the heading levels that count and
// have a trailing block identifier ("^id") removed from headings.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/kernel/domain/chunking/chunking.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::domain::chunking {

// The profile of a note type, or none when no plugin declares the type.
using ProfilesFunc =
    std::function<std::optional<shared::note::domain::NoteProfile>(const shared::note::domain::NoteType& type)>;

inline constexpr char kNoteMethod[] = "note-cut-1";
inline constexpr char kTextVersionMethod[] = "text-version-1";

// Built once and copied into the scan and the refresh; holds no mutable state,
// so Execute may run on several tasks at once (Profiles must allow that too).
struct CutNotes {
  // Large is ignored: notes are always cut, and their recipe made, in
  // whole-text mode.
  chunking::Sizes Sizes;
  chunking::Legibility Legibility;
  // May be empty; then every note takes the default profile.
  ProfilesFunc Profiles;

  // One record per note, in order. Never fails.
  std::vector<shared::note::domain::NoteChunks> Execute(std::span<const shared::note::domain::Note> notes) const;
  // The note recipe, which names how the chunks were cut.
  std::string Recipe() const;
};

// The recipe of texts that plugins derive, cut in windowed mode with sizes.
std::string GetTextVersionRecipe(Sizes sizes);

// The heading text without a trailing " ^id" block identifier: id must match
// pattern as a whole, or without a pattern be ASCII letters, digits and "-".
// Only the one space before the identifier goes.
std::string RemoveID(std::string_view text, const shared::note::domain::NoteProfile& profile);

}  // namespace quorl::core::kernel::domain::chunking
