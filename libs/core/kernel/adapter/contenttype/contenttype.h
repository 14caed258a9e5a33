// The content types the program answers file names with: the glob lists of
// the system's shared MIME-info database, read from the user's and the
// system's data folders as desktop programs read them, above the program's
// own small list, which answers alone where the system has none.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/domain/contenttype/table.h"
#include "core/kernel/port/command/command.h"
#include "core/kernel/port/search/content_types.h"

namespace quorl::core::kernel::adapter::contenttype {

// Reads the database now.
std::shared_ptr<const domain::contenttype::Table> LoadContentTypes();

// The table of this process: LoadContentTypes() once, the same table after.
std::shared_ptr<const domain::contenttype::Table> ProgramContentTypes();

// A table as the media, search, change-feed and command ports read a file's
// type, and a pattern's extensions.
class TableTypes final : public port::search::ContentTypes, public port::command::ContentTypeTable {
 public:
  explicit TableTypes(std::shared_ptr<const domain::contenttype::Table> table = ProgramContentTypes())
      : table_(std::move(table)) {}
  std::string GetContentType(std::string_view name) const override { return table_->GetContentType(name).str(); }
  std::vector<std::string> ListExtensions(const std::string& pattern) const override {
    return table_->ListExtensions(shared::note::domain::ContentType(pattern));
  }

 private:
  std::shared_ptr<const domain::contenttype::Table> table_;
};

}  // namespace quorl::core::kernel::adapter::contenttype
