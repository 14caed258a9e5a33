/*
 * Turns dependency states and requirements into names. DependencyName cuts a file name out of the
 * source address by string search alone, and falls back to the requirement's id when it finds
 * none.
 */
#include "core/kernel/domain/plugin/dependencies.h"

#include <algorithm>

namespace quorl::core::kernel::domain::plugin {

std::string_view DependencyStateName(DependencyState state) {
  switch (state) {
    case DependencyState::kNone:
      return "";
    case DependencyState::kProvisioning:
      return "provisioning";
    case DependencyState::kReady:
      return "ready";
    case DependencyState::kMissing:
      return "missing";
    case DependencyState::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enumerators, which then reads like kNone.
  return "";
}

std::string DependencyName(const DependencyRequirement& requirement) {
  std::string_view url = requirement.SourceURL;
  // The list is consulted only when the single address is empty, and only for its first entry.
  if (url.empty() && !requirement.SourceURLs.empty()) url = requirement.SourceURLs.front();
  if (url.empty()) return requirement.ID;
  // The query goes first, since a slash inside it would mislead the search for the file name.
  if (const size_t query = url.find_first_of("?#"); query != std::string_view::npos) url = url.substr(0, query);
  const size_t scheme = url.find("://");
  std::string_view path = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  // Without a slash after the host, find gives npos and min turns that into an empty path, so the
  // id is returned below.
  path = path.substr(std::min(path.size(), path.find('/')));
  const std::string_view file = path.substr(path.rfind('/') + 1);
  if (file.empty()) return requirement.ID;
  // A model hub's address: /<owner>/<model>/resolve/<revision>/<file path>.
  if (const size_t resolve = path.find("/resolve/"); resolve != std::string_view::npos) {
    const std::string_view repo = path.substr(0, resolve);
    // For /o/m/resolve/main/f.bin, repo is /o/m, model is m and the result is "m (f.bin)".
    const std::string_view model = repo.substr(repo.rfind('/') + 1);
    if (!model.empty()) return std::string(model) + " (" + std::string(file) + ")";
  }
  return std::string(file);
}

}  // namespace quorl::core::kernel::domain::plugin
