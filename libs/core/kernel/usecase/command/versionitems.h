// The text versions of a file as items of the command palette: a command
// whose condition reads a "version." variable is offered once per version
// that meets it, and runs with the chosen version's id as "version-id".
#pragma once

#include <memory>

#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/usecase/command/run.h"
#include "core/kernel/usecase/textversion/texts.h"

namespace quorl::core::kernel::usecase::command {

struct VersionItemsPorts {
  // The versions of a path with the live one (the texts), and the deletion
  // of one (the versions); shared with the window's text services.
  std::shared_ptr<const port::textversion::LiveVersionFinder> findLive;
  std::shared_ptr<const port::textversion::VersionDeleter> deleteVersion;
  const CommandRun* run = nullptr;
  const ContentTypeTable* types = nullptr;
  when::Conditions* conditions = nullptr;
};

class TextVersionItems final : public VersionItems {
 public:
  explicit TextVersionItems(VersionItemsPorts ports) : p_(std::move(ports)) {}

  base::Result<std::vector<VersionItem>> ListVersionItems(const base::Context& ctx, const Vault& vault,
                                                          const std::string& path,
                                                          const CommandEntry& entry) const override;
  base::Result<std::vector<VersionItem>> ListEveryVersion(const base::Context& ctx, const Vault& vault,
                                                          const std::string& path) const override;
  base::Result<CommandResult> RunVersionItem(const base::Context& ctx, const Vault& vault, const std::string& path,
                                             const CommandEntry& entry, const std::string& version) const override;
  base::Result<void> DeleteVersion(const base::Context& ctx, const Vault& vault, const std::string& path,
                                   const std::string& version) const override;

 private:
  VersionItemsPorts p_;
};

}  // namespace quorl::core::kernel::usecase::command
