// The command service over the plugins' commands, with a file's text
// versions among the palette's items; absent without the commands.
#include "core/kernel/adapter/window/commandsvc/commandsvc.h"
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

void MountCommand(Services& services, const WindowParts& parts) {
  namespace uc = usecase::command;
  PluginCommands& c = parts.commands;
  if (!c.run) return;
  c.list_commands = std::make_unique<uc::ListCommands>(c.list.get(), c.types.get());
  c.run_command = std::make_unique<uc::RunCommand>(c.list.get(), c.run.get(), c.versions.get());
  c.list_items = std::make_unique<uc::ListItems>(c.list.get(), c.versions.get());
  services.command = std::make_shared<adapter::window::commandsvc::Handler>(adapter::window::commandsvc::HandlerParts{
      .window = parts.page_session,
      .uses = {.list = c.list_commands.get(), .run = c.run_command.get(), .items = c.list_items.get()}});
}

}  // namespace quorl::core::kernel::container::editor
