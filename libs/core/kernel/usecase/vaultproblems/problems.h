// The small use cases a window and the host's vault service call for one
// vault: the vault opened last, the open tabs, and the vault's problems.
// Each passes its call to one port.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/window/tabs.h"
#include "core/kernel/port/vault/open_tabs.h"
#include "core/kernel/port/vault/problems.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/port/window/open_tabs.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vaultproblems {

using shared::note::domain::Check;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using shared::note::domain::VaultProblem;

class RecordOpen {
 public:
  explicit RecordOpen(std::shared_ptr<port::vault::VaultRecorder> recorder) : recorder_(std::move(recorder)) {}
  base::Result<void> Execute(const VaultID& id) const { return recorder_->RecordOpened(id); }

 private:
  std::shared_ptr<port::vault::VaultRecorder> recorder_;
};

class WriteOpenTabs final : public port::window::OpenTabsWriter {
 public:
  explicit WriteOpenTabs(std::shared_ptr<port::vault::OpenTabsStore> store) : store_(std::move(store)) {}
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault,
                             const domain::window::OpenTabs& tabs) const override {
    return store_->WriteOpenTabs(ctx, vault, tabs);
  }

 private:
  std::shared_ptr<port::vault::OpenTabsStore> store_;
};

class ReadOpenTabs final : public port::window::OpenTabsReader {
 public:
  explicit ReadOpenTabs(std::shared_ptr<port::vault::OpenTabsStore> store) : store_(std::move(store)) {}
  base::Result<domain::window::OpenTabs> Execute(const base::Context& ctx, const Vault& vault) const override {
    return store_->ReadOpenTabs(ctx, vault);
  }

 private:
  std::shared_ptr<port::vault::OpenTabsStore> store_;
};

class GetParseProblems {
 public:
  explicit GetParseProblems(std::shared_ptr<port::vault::ParseProblems> queries) : queries_(std::move(queries)) {}
  base::Result<std::vector<VaultProblem>> Execute(const base::Context& ctx, const Vault& vault) const {
    return queries_->GetParseProblems(ctx, vault.ID);
  }

 private:
  std::shared_ptr<port::vault::ParseProblems> queries_;
};

// The problems of a vault and the names of the checks that ran.
struct Problems {
  std::vector<Check> Ran;
  std::vector<VaultProblem> Found;
};

class GetProblems {
 public:
  explicit GetProblems(std::shared_ptr<const port::vault::ProblemChecks> checks) : checks_(std::move(checks)) {}
  // Runs the named checks (none: the default set). A failure answers no
  // names and no problems.
  base::Result<Problems> Execute(const base::Context& ctx, const Vault& vault, const std::vector<Check>& names) const;

 private:
  std::shared_ptr<const port::vault::ProblemChecks> checks_;
};

}  // namespace quorl::core::kernel::usecase::vaultproblems
