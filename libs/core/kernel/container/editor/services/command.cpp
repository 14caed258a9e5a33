// The command service over the plugins' commands, with a file's text
// versions among the palette's items; absent without the commands.
#include "core/kernel/adapter/window/commandsvc/commandsvc.h"
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

void MountCommand(Services& services, const WindowParts& parts) {
  namespace uc = usecase::command;
  PluginCommands& c = parts.commands;
  if (!c.run) return;
  pageservices::CommandUseCases uses;
  uses.list = std::make_shared<uc::ListCommands>(c.list.get(), c.types.get());
  uses.run = std::make_shared<uc::RunCommand>(c.list.get(), c.run.get(), c.versions.get());
  uses.items = std::make_shared<uc::ListItems>(c.list.get(), c.versions.get());
  uses.window = parts.page_session;
  services.command = std::make_shared<adapter::window::commandsvc::Handler>(pageservices::NewCommandParts(std::move(uses)));
}

}  // namespace quorl::core::kernel::container::editor
