// The note values a command's condition reads, from the note reader: its
// type and its frontmatter as a JSON object.
#pragma once

#include <memory>
#include <utility>

#include "core/kernel/port/command/command.h"
#include "core/kernel/port/note/frontmatter.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::usecase::command {

class ReadingNotes final : public port::command::NoteReader {
 public:
  // read, shared with the other readers of notes, gives a note's type and
  // frontmatter (ReadFrontmatter of the note use cases).
  explicit ReadingNotes(std::shared_ptr<const port::note::FrontmatterReader> read) : read_(std::move(read)) {}
  base::Result<port::command::NoteValues> Execute(const base::Context& ctx, const port::command::Vault& vault,
                                                  const std::string& path) const override;

 private:
  std::shared_ptr<const port::note::FrontmatterReader> read_;
};

// The frontmatter as a JSON object, numbers as the doubles conditions see.
base::Result<nlohmann::json> FrontmatterToJson(const shared::note::domain::Frontmatter& frontmatter);

}  // namespace quorl::core::kernel::usecase::command
