// What the trigger passes need and what they offer: the triggers of the
// switched-on plugins that are not suspended, the text versions a condition
// reads, and the runner the window session's trigger loop calls.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/target_values.h"
#include "core/kernel/port/command/command.h"

namespace quorl::core::kernel::port::command {

struct TriggerEntry {
  std::string PluginID;
  manifest::Trigger Trigger;

  friend bool operator==(const TriggerEntry&, const TriggerEntry&) = default;
};

// The triggers of the switched-on plugins that are not suspended, plugin ids
// in byte order, then manifest order.
class PluginTriggers {
 public:
  virtual ~PluginTriggers() = default;
  virtual std::vector<TriggerEntry> ListTriggers() const = 0;
};

using domain::plugin::TargetVersion;

class TargetVersions {
 public:
  virtual ~TargetVersions() = default;
  virtual base::Result<std::vector<TargetVersion>> ListTargetVersions(const base::Context& ctx, const Vault& vault,
                                                                      const std::string& path) const = 0;
};

// What a frontmatter pass answers: the paths to offer a later pass (sorted),
// and every failure of the pass joined (null when there was none). Paths come
// back also when the pass failed.
using FrontmatterOutcome = base::Partial<std::vector<std::string>>;

// Runs the plugins' triggers in a vault. Passes never overlap: a second
// caller waits for the running pass. Each answer joins every failure of the
// pass; a failure of one file or command never stops the others, only a
// cancelled context does.
class TriggerRunner {
 public:
  virtual ~TriggerRunner() = default;
  // The file triggers over every file of the vault.
  virtual base::Error ExecuteAll(const base::Context& ctx, const Vault& vault) = 0;
  // The file triggers over the given paths; paths that no longer exist are skipped.
  virtual base::Error Execute(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) = 0;
  // The frontmatter triggers over the given notes, sent in batches.
  virtual FrontmatterOutcome ExecuteFrontmatter(const base::Context& ctx, const Vault& vault,
                                                const std::vector<std::string>& paths) = 0;
};

}  // namespace quorl::core::kernel::port::command
