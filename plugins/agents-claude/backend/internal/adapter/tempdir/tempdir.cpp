#include "agents-claude/backend/internal/adapter/tempdir/tempdir.h"

#include <filesystem>

#include "base/format.h"
#include "plugin/agents/process/agent.h"

namespace quorl::agents_claude::backend::internal::adapter::tempdir {

base::Result<std::string> Folders::Create() {
  const size_t star = pattern_.find('*');
  const std::string prefix = pattern_.substr(0, star);
  // mkdtemp puts the random part last; a pattern with text after "*" is
  // made from the text before it.
  return plugin::agents::process::MakeTempDir(root_, prefix);
}

base::Result<void> Folders::Remove(std::string_view dir) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(dir), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return base::Fail(base::Errorf("remove %s: %s", std::string(dir), ec.message()));
  }
  return base::Ok();
}

}  // namespace quorl::agents_claude::backend::internal::adapter::tempdir
