// The plugins' triggers: the commands that manifests bind to file and
// frontmatter changes, run in the shown vault over the files the window
// session reports. A trigger matches a file only through its condition and
// the condition of the command it names; each file's note and text versions
// are read only while those conditions cannot be decided without them. Every
// call goes through the command runner, which checks it again.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/kernel/port/command/command.h"
#include "core/kernel/port/command/trigger.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "plugin/catalog/when/when.h"

namespace quorl::core::kernel::usecase::trigger {

using port::command::FrontmatterOutcome;
using port::command::Vault;

// The event of the frontmatter triggers; every other event makes a file trigger.
inline constexpr std::string_view kFrontmatterEvent = "note.frontmatterChanged";
// The most paths one call of a frontmatter trigger carries.
inline constexpr size_t kBatchSize = 500;

// What the triggers read, lent by the owner, which keeps each past the
// triggers built over it.
struct TriggersPorts {
  const port::command::PluginCommands* commands = nullptr;  // ListCommands, ListHandlers
  const port::command::PluginTriggers* triggers = nullptr;
  const port::command::CommandRun* run = nullptr;
  const port::vaultport::VaultReaders* readers = nullptr;
  const port::command::NoteReader* notes = nullptr;  // none: frontmatter conditions stay unknown
  const port::command::ContentTypeTable* types = nullptr;
  const port::command::TargetVersions* versions = nullptr;  // none: "target.versions" stays unknown
  const port::command::WhenConfig* config = nullptr;        // none: "config" stays unknown
};

struct TriggersOptions {
  // How long one triggered call may take. A plugin that passes it counts as
  // unavailable for the rest of the pass, so a hung plugin cannot stall the
  // vault's triggers; its paths are kept for a later pass.
  std::chrono::nanoseconds CallLimit = std::chrono::minutes(5);
};

class Triggers final : public port::command::TriggerRunner {
 public:
  explicit Triggers(TriggersPorts ports, TriggersOptions options = {})
      : p_(std::move(ports)), options_(options) {}

  base::Error ExecuteAll(const base::Context& ctx, const Vault& vault) override;
  base::Error Execute(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) override;
  FrontmatterOutcome ExecuteFrontmatter(const base::Context& ctx, const Vault& vault,
                                        const std::vector<std::string>& paths) override;

 private:
  struct Trigger;
  struct Pass;
  struct File;

  // paths null: every file of the vault.
  FrontmatterOutcome RunPass(const base::Context& ctx, const Vault& vault, bool frontmatter,
                             const std::vector<std::string>* paths);
  std::vector<Trigger> ReadTriggers(bool frontmatter);
  base::Result<void> Visit(const base::Context& ctx, Pass& pass, const std::string& path, bool missing) const;
  base::Result<bool> IsTrue(const base::Context& ctx, const Pass& pass, File& file, const Trigger& trigger) const;
  void RunBatches(const base::Context& ctx, Pass& pass) const;
  void RunCall(const base::Context& ctx, Pass& pass, const std::string& label, const Trigger& trigger,
               const port::command::CommandCall& call) const;

  TriggersPorts p_;
  TriggersOptions options_;
  quorl::plugin::catalog::when::Conditions conditions_;
  std::mutex mu_;  // held for a whole pass: passes never overlap
};

}  // namespace quorl::core::kernel::usecase::trigger
