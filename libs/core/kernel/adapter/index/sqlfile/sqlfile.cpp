#include "core/kernel/adapter/index/sqlfile/sqlfile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/unicode.h"

namespace quorl::core::kernel::adapter::index::sqlfile {

base::Result<std::string_view> Read(const platform::embed::Files& files, std::string_view folder,
                                    std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  path += ".sql";
  QUORL_ASSIGN_OR_RETURN(std::string_view text, files.ReadFile(path));
  return base::TrimSpace(text);
}

namespace internal {

void NoStatementFileHasThisName() {}

std::vector<std::string_view> LoadAll(const platform::embed::Files& files, std::span<const std::string_view> names) {
  const auto all = files.all();
  if (all.size() != names.size()) {
    std::fprintf(stderr, "sqlfile: %zu embedded files but %zu names\n", all.size(), names.size());
    std::abort();
  }
  std::vector<std::string_view> texts;
  texts.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].name != names[i]) {
      std::fprintf(stderr, "sqlfile: embedded file %zu is %.*s, not %.*s\n", i, static_cast<int>(all[i].name.size()),
                   all[i].name.data(), static_cast<int>(names[i].size()), names[i].data());
      std::abort();
    }
    texts.push_back(base::TrimSpace(all[i].data));
  }
  return texts;
}

}  // namespace internal

}  // namespace quorl::core::kernel::adapter::index::sqlfile
