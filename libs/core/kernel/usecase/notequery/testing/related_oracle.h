// The related notes of each focused note computed the plain way: every set
// built from scratch with string keys, nothing shared between focuses. Slow
// but easy to check against the rules; tests compare the use case with it.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/search/link_readers.h"
#include "shared/note/domain/connection.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::notequery::testing {

base::Result<std::vector<shared::note::domain::NoteGraph>> PlainRelatedNotes(
    const base::Context& ctx, port::search::LinkReaders& links, port::notequery::NoteRefs& notes,
    const shared::note::domain::Vault& vault, const std::vector<std::string>& paths,
    shared::note::domain::RelationDepth depth);

}  // namespace quorl::core::kernel::usecase::notequery::testing
