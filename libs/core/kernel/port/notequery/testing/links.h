// Link resolution from a fixed table for the tests of what resolves a page's
// addresses: it remembers what it was asked and can be made to fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/notequery/window_queries.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::notequery::testing {

class TableLinks final : public LinkResolver {
 public:
  TableLinks() = default;
  explicit TableLinks(std::unordered_map<std::string, shared::note::domain::ResolvedLink> table)
      : table_(std::move(table)) {}

  // Every later call fails with err.
  void FailWith(base::Error err) {
    std::lock_guard lock(mu_);
    failure_ = std::move(err);
  }

  base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> Execute(
      const base::Context&, const shared::note::domain::VaultID& vault, const std::string& from,
      const std::vector<std::string>& targets) const override {
    std::lock_guard lock(mu_);
    ++calls_;
    asked_ = targets;
    asked_vault_ = vault;
    asked_from_ = from;
    if (failure_) return base::Fail(*failure_);
    std::unordered_map<std::string, shared::note::domain::ResolvedLink> out;
    for (const auto& target : targets)
      if (auto it = table_.find(target); it != table_.end()) out.emplace(target, it->second);
    return out;
  }

  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The targets of the last call.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  shared::note::domain::VaultID asked_vault() const {
    std::lock_guard lock(mu_);
    return asked_vault_;
  }
  std::string asked_from() const {
    std::lock_guard lock(mu_);
    return asked_from_;
  }

 private:
  std::unordered_map<std::string, shared::note::domain::ResolvedLink> table_;
  mutable std::mutex mu_;
  std::optional<base::Error> failure_;
  mutable int calls_ = 0;
  mutable std::vector<std::string> asked_;
  mutable shared::note::domain::VaultID asked_vault_;
  mutable std::string asked_from_;
};

}  // namespace quorl::core::kernel::port::notequery::testing
