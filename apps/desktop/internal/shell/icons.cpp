/*
 * Collects the data of each compiled-in icon file, in the order IconFiles lists them.
 */
#include "desktop/internal/shell/icons.h"

namespace quorl::desktop::internal::shell {

std::vector<std::string_view> Icons() {
  std::vector<std::string_view> icons;
  for (const auto& file : IconFiles().all()) icons.push_back(file.data);
  return icons;
}

}  // namespace quorl::desktop::internal::shell
