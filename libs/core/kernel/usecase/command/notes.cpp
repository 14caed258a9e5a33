/*
 * Converts a note's frontmatter to JSON one property at a time and pairs it with the note's type.
 * The first property that fails ends the conversion, so a caller gets the whole object or an
 * error.
 */
#include "core/kernel/usecase/command/notes.h"

#include "base/json.h"
#include "shared/note/yaml/literal_json.h"

namespace quorl::core::kernel::usecase::command {

base::Result<nlohmann::json> FrontmatterToJson(const shared::note::domain::Frontmatter& frontmatter) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : frontmatter) {
    std::string text;
    // The value goes through JSON text and is parsed back; the text starts empty for each property
    // because the writer appends to it.
    if (auto written = shared::note::yaml::AppendLiteralJson(text, value); !written) {
      return base::Fail(base::Errorf("property %q: %w", key, written.error()));
    }
    auto parsed = base::ParseJson(text);
    if (!parsed) return base::Fail(base::Errorf("property %q is no JSON: %w", key, parsed.error()));
    out[key] = std::move(*parsed);
  }
  return out;
}

base::Result<port::command::NoteValues> ReadingNotes::Execute(const base::Context& ctx,
                                                              const port::command::Vault& vault,
                                                              const std::string& path) const {
  auto note = read_->Execute(ctx, vault, path);
  // Passed on without a wrapper; Run::CheckPath looks for base::ErrNotExist in it.
  if (!note) return base::Fail(note.error());
  auto properties = FrontmatterToJson(note->Frontmatter);
  if (!properties) return base::Fail(properties.error());
  return port::command::NoteValues{note->Type.str(), std::move(*properties)};
}

}  // namespace quorl::core::kernel::usecase::command
