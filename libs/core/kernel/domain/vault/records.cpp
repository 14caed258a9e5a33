/*
 * Reads a finished import's two lists to pick out paths by folder and to word its failures.
 */
#include "core/kernel/domain/vault/records.h"

#include "base/format.h"

namespace quorl::core::kernel::domain::vault {

std::vector<std::string> ImportResult::DirectChildren(std::string_view folder) const {
  std::vector<std::string> out;
  for (const std::string& path : Imported) {
    const size_t slash = path.rfind('/');
    const std::string_view parent = slash == std::string::npos ? "." : std::string_view(path).substr(0, slash);
    // For "notes", "notes/sub/b.md" is left out because its parent is "notes/sub". A folder of "."
    // also matches paths without a slash.
    if (folder.empty() ? slash == std::string::npos : parent == folder) out.push_back(path);
  }
  return out;
}

std::string ImportResult::DescribeFailures() const {
  if (Errors.empty()) return "";
  std::string out;
  const size_t shown = Errors.size() < 3 ? Errors.size() : 3;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += "; ";
    out += base::Sprintf("%s: %v", Errors[i].Name, Errors[i].Why);
  }
  // Five failures give "; and 2 more"; the test above keeps the unsigned subtraction from
  // wrapping.
  if (Errors.size() > 3) out += base::Sprintf("; and %d more", Errors.size() - 3);
  return out;
}

}  // namespace quorl::core::kernel::domain::vault
