// The note values a command's condition reads, from the note reader: its
// type and its frontmatter as a JSON object.
#pragma once

#include <functional>
#include <utility>

#include "core/kernel/port/command/command.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::usecase::command {

// A note's type and frontmatter (ReadFrontmatter of the note use cases).
using ReadNote = std::function<base::Result<std::pair<shared::note::domain::NoteType, shared::note::domain::Frontmatter>>(
    const base::Context&, const port::command::Vault&, const std::string&)>;

class ReadingNotes final : public port::command::NoteReader {
 public:
  explicit ReadingNotes(ReadNote read) : read_(std::move(read)) {}
  base::Result<port::command::NoteValues> Execute(const base::Context& ctx, const port::command::Vault& vault,
                                                  const std::string& path) const override;

 private:
  ReadNote read_;
};

// The frontmatter as a JSON object, numbers as the doubles conditions see.
base::Result<nlohmann::json> FrontmatterToJson(const shared::note::domain::Frontmatter& frontmatter);

}  // namespace quorl::core::kernel::usecase::command
