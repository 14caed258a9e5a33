// One window's session as the program composes it, over a given index: the
// indexing worker, the vault scan and watch over inotify, the window core
// and its vault-changes broadcaster. Only the shell is left out.
#pragma once

#include <chrono>
#include <functional>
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
#include "core/kernel/domain/contenttype/table.h"
#include "core/kernel/internal/adapter/pluginnotify/pluginnotify.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "platform/watch/source.h"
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
  // The change-feed loop runs when emit is set (it then outlives the rig),
  // its quiet time on feed_clock (null: the machine's).
  port::plugin::PluginFileChanges* emit = nullptr;
  std::shared_ptr<base::Clock> feed_clock;
  std::chrono::nanoseconds quiet = windowsession::kFeedQuiet;
  // Opens the plugins' triggers; null: no trigger loop.
  std::shared_ptr<const port::window::TriggerOpening> triggers;
  // What the vault watch is built on; null: inotify.
  std::shared_ptr<platform::watch::Source> watch_source;
  std::shared_ptr<const port::plugincalls::LogWriter> record;  // the host log; may be null
  std::shared_ptr<windowsession::ModelSource> model;  // the embedding model followed; may be null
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
  // Rung when the set of usable plugins changes; the loops watch it.
  internal::adapter::pluginnotify::PluginChanges plugins;
  // The program's table of file-name patterns.
  std::shared_ptr<const domain::contenttype::Table> content_types;
  WindowSession w;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace quorl::core::kernel::container::window::testing
