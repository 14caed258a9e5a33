/*
 * Builds the content type table from the system's glob lists followed by the program's own, and
 * keeps one for the process.
 */
#include "core/kernel/adapter/contenttype/contenttype.h"

#include <string_view>
#include <vector>

#include "platform/mime_globs.h"

namespace quorl::core::kernel::adapter::contenttype {

std::shared_ptr<const domain::contenttype::Table> LoadContentTypes() {
  const std::vector<platform::MimeGlobs> lists = platform::ReadMimeGlobs();
  std::vector<std::string_view> texts;
  // Views, not copies: lists must stay alive until Parse has run.
  for (const auto& list : lists) texts.push_back(list.text);
  texts.push_back(domain::contenttype::OwnGlobs());
  return std::make_shared<const domain::contenttype::Table>(domain::contenttype::Table::Parse(texts));
}

std::shared_ptr<const domain::contenttype::Table> ProgramContentTypes() {
  static const std::shared_ptr<const domain::contenttype::Table> table = LoadContentTypes();
  return table;
}

}  // namespace quorl::core::kernel::adapter::contenttype
