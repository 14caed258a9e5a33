// Which changed files a plugin follows, for the change feed plugins read
// through the host. The plugins' content types implement it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorl::core::kernel::port::plugin {

class FileTakers {
 public:
  virtual ~FileTakers() = default;
  // Whether the plugin wants changes of the file (its path, the note's
  // types); true for a plugin that is not enabled.
  virtual bool IsTakingFile(const std::string& plugin_id, std::string_view path,
                            const std::vector<std::string>& note_types) const = 0;
};

}  // namespace quorl::core::kernel::port::plugin
