// What the file-text index hands on while it keeps the chunks of derived
// texts current: a text it could not read, which never fails the run, and
// a note whose derived text went, to be read again as a plain note.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::filetext {

class TextProblems {
 public:
  virtual ~TextProblems() = default;
  virtual void ReportTextProblem(const base::Error& why) const = 0;
};

class NoteRereader {
 public:
  virtual ~NoteRereader() = default;
  // Indexes the note at path again as a plain note.
  virtual base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                     std::string_view path) const = 0;
};

}  // namespace quorl::core::kernel::port::filetext
