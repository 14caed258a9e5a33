// The trigger use case over a set of plugins, wired as the composition root
// wires it: their manifests, the command runner, the command bridge into
// their processes and the frontmatter reader over real vault folders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/internal/adapter/plugin/commands/commands.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/manifests/manifests.h"
#include "core/kernel/port/command/command.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/usecase/command/notes.h"
#include "core/kernel/usecase/command/run.h"
#include "core/kernel/usecase/trigger/triggers.h"
#include "plugin/catalog/when/when.h"

namespace quorl::core::kernel::container::testing::trigger {

namespace command = usecase::command;

// The plugins the manifests are read from.
class SetHost;

struct TriggerWiring {
  // The plugins of set named by ids, all switched on and none suspended;
  // their commands run through activation.
  TriggerWiring(const internal::adapter::plugin::lifecycle::PluginSetView* set,
                internal::adapter::plugin::bridge::Activator* activation, std::vector<std::string> ids,
                std::shared_ptr<const port::command::ContentTypeTable> types);
  TriggerWiring(const TriggerWiring&) = delete;
  TriggerWiring& operator=(const TriggerWiring&) = delete;
  ~TriggerWiring();

  std::unique_ptr<SetHost> set_host;
  std::shared_ptr<internal::adapter::plugin::manifests::Manifests> plugins;
  std::unique_ptr<internal::adapter::plugin::commands::Commands> bridge;
  std::shared_ptr<const port::command::ContentTypeTable> types;
  ::quorl::plugin::catalog::when::Conditions conditions;
  // The vault's files as the triggers and the notes read them.
  std::shared_ptr<port::vaultport::VaultReaders> readers;
  std::shared_ptr<command::ReadingNotes> notes;
  std::shared_ptr<command::Run> run;
  std::shared_ptr<usecase::trigger::Triggers> triggers;
};

}  // namespace quorl::core::kernel::container::testing::trigger
