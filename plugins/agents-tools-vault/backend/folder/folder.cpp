/*
 * Works on vault paths as text alone, without looking at the disk. GetPrefix cleans the front and
 * end of a folder for prefix matching, while CheckWritable resolves the whole path part by part
 * and judges where it ends up.
 */
#include "agents-tools-vault/backend/folder/folder.h"

#include <vector>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::plugins::agents_tools_vault::backend::folder {

std::string GetPrefix(std::string_view folder) {
  std::string_view rest = folder;
  // Taking off one kind of lead can bare the other, so this repeats until a pass removes nothing:
  // ".//./Notes" becomes "/./Notes", then "Notes".
  for (bool changed = true; changed;) {
    const size_t before = rest.size();
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.size() > 1 && rest.starts_with("./")) rest.remove_prefix(2);
    changed = rest.size() != before;
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || rest == ".") return "";
  // The closing slash keeps "Notes/" from also matching "Notes2/a.md".
  return std::string(rest) + "/";
}

base::Result<void> CheckWritable(std::string_view path) {
  const std::string shown(path);
  if (path.starts_with('/') || path.starts_with('\\')) {
    return base::Fail(base::Errorf("%s is outside the vault: give a path relative to the vault folder", shown));
  }
  // A stack of the parts kept so far. For "a/../../b.md", "a" is pushed and popped, and the second
  // ".." finds the stack empty and is refused.
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return base::Fail(base::Errorf("%s is outside the vault", shown));
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return base::Fail(base::Errorf("%s names the vault folder itself, not a file in it", shown));
  // Letter case is ignored: on a folder that ignores it, ".Quorl" is ".quorl".
  const std::string first = base::ToLowerASCII(parts.front());
  // Tested on the resolved path, so "a/../.quorl/x" is caught; only the first part counts, so
  // "x/.quorl/a.md" passes.
  if (first == ".quorl" || first == ".trash") {
    return base::Fail(base::Errorf("%s lies in the vault's own folder %s, which the tools do not write", shown,
                                   std::string(parts.front())));
  }
  return base::Ok();
}

}  // namespace quorl::plugins::agents_tools_vault::backend::folder
