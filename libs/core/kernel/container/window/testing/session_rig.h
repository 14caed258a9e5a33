// One window's session as the program composes it, over a given index: the
// indexing worker, the vault scan and watch over inotify, the window core
// and its vault-changes broadcaster. Only the shell is left out.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/container/window/session.h"
#include "core/kernel/container/window/window.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/tasks/tasks.h"

namespace quorl::core::kernel::container::window::testing {

using shared::note::domain::Vault;

// A vault folder with its identity file and notes "n0.md" ... in it.
Vault MakeVaultFolder(const std::string& root, const std::string& id, const std::string& name, int notes);

struct SessionRigOptions {
  base::Error embedder_error;           // stands for a missing embedding source
  std::shared_ptr<base::Clock> clock;   // times the pages' flush; null: the machine's
  std::shared_ptr<base::Clock> worker_clock;  // the worker's quiet times; null: the machine's
};

class SessionRig {
 public:
  SessionRig(std::shared_ptr<adapter::index::DB> index, SessionRigOptions options = {});
  SessionRig(const SessionRig&) = delete;
  SessionRig& operator=(const SessionRig&) = delete;
  // Closes the window.
  ~SessionRig();

  // The diagnostics lines so far.
  std::vector<std::string> Lines() const;
  // Whether the write admission lets a write in now.
  bool IsWritable() const;
  std::optional<domain::task::Task> TaskOf(const std::string& id) const;

  std::shared_ptr<usecase::tasks::Tasks> tasks;
  std::shared_ptr<windowsession::Runtime> runtime;
  WindowCore core;
  adapter::window::notices::Notices notices;
  std::shared_ptr<windowsession::Diagnostics> diag;
  std::shared_ptr<internal::adapterlib::watchhub::Hub> hub;
  std::shared_ptr<usecase::indexing::Events> events;
  std::shared_ptr<base::Clock> worker_clock;
  std::shared_ptr<usecase::indexing::Worker> worker;
  WindowSession w;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace quorl::core::kernel::container::window::testing
