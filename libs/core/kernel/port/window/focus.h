// Showing a place of a vault file in the window, and the focus of a note or
// a passage of a file that plugins ask for. The window's view implements the
// first; the note and file focus use cases implement the others.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::port::window {

class PlaceFocus {
 public:
  virtual ~PlaceFocus() = default;
  // Publishes the place to the page, which opens the file there.
  virtual base::Result<void> Focus(const base::Context& ctx, const shared::note::domain::Place& place) const = 0;
};

class NoteFocus {
 public:
  virtual ~NoteFocus() = default;
  // Resolves a note path in the vault, focuses the note in the window and
  // answers its reference.
  virtual base::Result<shared::note::domain::NoteRef> Execute(const base::Context& ctx,
                                                              const shared::note::domain::Vault& vault,
                                                              const std::string& path) const = 0;
};

class FileFocus {
 public:
  virtual ~FileFocus() = default;
  // Checks the ranges of the place's file and focuses that passage.
  virtual base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                     const shared::note::domain::Place& place) const = 0;
};

}  // namespace quorl::core::kernel::port::window
