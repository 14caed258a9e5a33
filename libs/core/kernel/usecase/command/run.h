// The command runner: checks a call against the command's declaration and
// the file it runs on, normalises its arguments and hands it to the plugin.
// Every run of a plugin command (the window's, triggers', version items')
// goes through Run.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/target_values.h"
#include "core/kernel/port/command/command.h"
#include "core/kernel/port/command/errors.h"
#include "plugin/catalog/when/when.h"

namespace quorl::core::kernel::usecase::command {

using port::command::CommandCall;
using port::command::CommandEntry;
using port::command::CommandResult;
using port::command::CommandRun;
using port::command::ContentTypeTable;
using port::command::KeybindingEntry;
using port::command::NoteReader;
using port::command::NoteValues;
using port::command::Parts;
using port::command::PluginCommandRuns;
using port::command::PluginCommands;
using port::command::SlotEntry;
using port::command::Vault;
using port::command::VersionItem;
using port::command::VersionItems;
using port::command::WhenConfig;
namespace manifest = port::command::manifest;
namespace when = ::quorl::plugin::catalog::when;

using port::command::ErrBadArguments;
using port::command::ErrUnknownCommand;
// "the window has no text versions"
const base::Error& ErrNoTextVersions();

inline constexpr std::string_view kCreateTextCommand = "app:file.createText";
inline constexpr std::string_view kDeleteVersionCommand = "app:version.delete";
// The argument the host gives commands with items: the chosen version's id.
inline constexpr std::string_view kVersionIDArgument = "version-id";

// Whether a value suits an argument's declared type.
bool IsOfType(std::string_view type, std::string_view value);

// How the runner learns what a condition reads of a note; none reads nothing.
struct RunPorts {
  const PluginCommands* commands = nullptr;
  const PluginCommandRuns* runs = nullptr;
  const ContentTypeTable* types = nullptr;
  const NoteReader* notes = nullptr;     // none: note variables stay unknown
  const WhenConfig* config = nullptr;    // none: "config" stays unknown
  when::Conditions* conditions = nullptr;
};

class Run final : public CommandRun {
 public:
  explicit Run(RunPorts ports) : ports_(ports) {}

  base::Result<CommandResult> Execute(const base::Context& ctx, const Vault& vault,
                                      const CommandCall& call) const override;

 private:
  base::Result<void> CheckCall(const base::Context& ctx, const Vault& vault, const manifest::Command& command,
                               const CommandCall& call) const;
  base::Result<void> CheckPath(const base::Context& ctx, const Vault& vault, bool toleratesMissing,
                               const manifest::Command& command, const std::string& path) const;

  RunPorts ports_;
};

// The checks alone, for callers that hold the command.
base::Result<void> CheckArguments(bool hasItems, const manifest::Command& command, const CommandCall& call);
std::map<std::string, std::string> NormalizeArguments(const manifest::Command& command, const CommandCall& call);

}  // namespace quorl::core::kernel::usecase::command
