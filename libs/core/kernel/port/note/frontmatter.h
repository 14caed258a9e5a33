// A note's type and frontmatter, as the command conditions and the choice
// of a live text version read them.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::note {

struct TypedFrontmatter {
  shared::note::domain::NoteType Type;
  shared::note::domain::Frontmatter Frontmatter;
};

class FrontmatterReader {
 public:
  virtual ~FrontmatterReader() = default;
  // A file that is no note has neither.
  virtual base::Result<TypedFrontmatter> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                 const std::string& path) const = 0;
};

}  // namespace quorl::core::kernel::port::note
