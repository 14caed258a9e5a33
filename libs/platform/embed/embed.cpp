/*
 * Looks up files, and the entries of folders, in a table held in memory. ReadFile halves the
 * sorted table, while ReadDir walks all of it, since a folder exists only as a prefix of file
 * names. Both build their failure with NotExist, so a caller can test either for the same error.
 */
#include "platform/embed/embed.h"

#include <algorithm>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::platform::embed {

namespace {

base::Error NotExist(std::string_view path) {
  return base::Errorf("open %s: %w", path, platform::ErrNotExist());
}

}  // namespace

base::Result<std::string_view> Files::ReadFile(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const File& f, std::string_view p) { return f.name < p; });
  if (it == files_.end() || it->name != path) return base::Fail(NotExist(path));
  return it->data;
}

base::Result<std::vector<std::string>> Files::ReadDir(std::string_view dir) const {
  std::string prefix(dir);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // The slash keeps "a" from matching "ab.txt"; an empty prefix matches every name.
  if (!prefix.empty()) prefix += '/';
  std::vector<std::string> names;
  for (const File& f : files_) {
    if (!f.name.starts_with(prefix)) continue;
    std::string_view rest = f.name.substr(prefix.size());
    // Below "a/", the name "a/b/c.txt" leaves "b/c.txt" and is cut to "b"; with no slash left,
    // find gives npos and the whole rest stays.
    rest = rest.substr(0, rest.find('/'));
    if (!rest.empty()) names.emplace_back(rest);
  }
  if (names.empty()) return base::Fail(NotExist(dir.empty() ? "." : dir));
  // Cutting can break the table's order: "a-b/x" comes before "a/x", yet "a" sorts before "a-b".
  // Sorting also brings repeats together for unique.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace quorl::platform::embed
