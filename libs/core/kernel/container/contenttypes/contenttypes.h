// The content-type table the program answers file names with: the glob
// lists of the system's shared MIME-info database, read from the user's and
// the system's data folders as desktop programs read them, above the
// program's own small list, which answers alone where the system has none.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/kernel/domain/contenttype/table.h"
#include "core/kernel/port/search/content_types.h"

namespace quorl::core::kernel::container::contenttypes {

// Reads the database now.
std::shared_ptr<const domain::contenttype::Table> LoadContentTypes();

// The table of this process: LoadContentTypes() once, the same table after.
std::shared_ptr<const domain::contenttype::Table> ProgramContentTypes();

// A table as the media, search and change-feed ports read a file's type.
class TableTypes final : public port::search::ContentTypes {
 public:
  explicit TableTypes(std::shared_ptr<const domain::contenttype::Table> table = ProgramContentTypes())
      : table_(std::move(table)) {}
  std::string GetContentType(std::string_view name) const override { return table_->GetContentType(name).str(); }

 private:
  std::shared_ptr<const domain::contenttype::Table> table_;
};

}  // namespace quorl::core::kernel::container::contenttypes
