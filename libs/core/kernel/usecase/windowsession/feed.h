// Two of the shown vault's background loops. The change-feed loop tells the
// plugins which kinds of file changed: it wakes when the vault's feed is
// written or the set of plugins changes and emits the sorted, distinct
// (content type, note type) pairs of the files changed since what it sent
// last: a settle time after a write that follows a quiet spell, else once
// the quiet time since its last pass is over, so that a burst of writes
// counts once per quiet time. The trigger loop runs the plugins' triggers
// over what the vault's change reports asked for: everything at the start
// and after a plugin change, then the changed paths, and the frontmatter
// triggers over notes whose frontmatter changed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/topic.h"
#include "core/kernel/domain/filechange/filechange.h"
#include "core/kernel/port/command/trigger.h"
#include "core/kernel/port/plugin/editor_hooks.h"
#include "core/kernel/port/search/content_types.h"
#include "core/kernel/port/window/loops.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::windowsession {

using port::command::FrontmatterOutcome;
using port::command::TriggerRunner;
using shared::note::domain::FileType;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// One of the vault's background loops, prepared for one start of a vault.
class VaultLoop {
 public:
  virtual ~VaultLoop() = default;
  // Runs until ctx ends.
  virtual void Run(const base::Context& ctx) = 0;
};

// ---- Trigger requests ----

// The trigger requests waiting for the trigger loop of one running vault.
// Requests between two passes are merged: paths into one sorted set, and a
// request for everything absorbs them all. Each request leaves one wake;
// a wake while one is pending is dropped.
class TriggerPasses {
 public:
  // A new vault's first pass runs every trigger over the whole vault.
  TriggerPasses();

  void RequestAll();
  // Nothing for no paths.
  void Request(const std::vector<std::string>& paths);
  void RequestFrontmatter(const std::vector<std::string>& paths);

  struct Taken {
    bool all = false;
    std::vector<std::string> paths;  // ascending byte order
  };
  // Takes and clears the file requests.
  Taken Take();
  // Takes and clears the frontmatter requests, in ascending byte order.
  std::vector<std::string> TakeFrontmatter();
  // Puts paths back for a later pass without waking the loop.
  void KeepFrontmatter(const std::vector<std::string>& paths);

  // Takes the pending wake, waiting while there is none; false when ctx
  // ended first.
  bool Wait(const base::Context& ctx);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool all = true;
    std::set<std::string> paths;
    std::set<std::string> frontmatter;
    bool wake = false;
  };
  void Add(std::set<std::string> State::*set, const std::vector<std::string>& paths, bool wake);

  std::shared_ptr<State> s_;
};

// ---- Trigger loop ----

// The shared parts are kept by the loops a start makes, which outlive the
// call that started them; the lent ones outlive every loop.
struct TriggerSource {
  // Opens the plugins' triggers once per vault start; null: no trigger loop.
  std::shared_ptr<const port::window::TriggerOpening> Open;
  // A plugin change asks for every trigger again; null: none does, else it
  // outlives the loops.
  port::plugin::PluginChangeWatch* Watch = nullptr;
  // The vault's notes whose frontmatter changed; may be null.
  std::shared_ptr<const port::window::FrontmatterWatch> WatchFrontmatter;

  // The vault's trigger loop; null when there are no triggers to run.
  // failed gets each failure of a pass while ctx is alive.
  std::unique_ptr<VaultLoop> Start(const base::Context& ctx, std::shared_ptr<TriggerPasses> passes,
                                   std::function<void(const base::Error&)> failed, const Vault& vault) const;
};

// The trigger loop: one pass per wake of the passes until ctx ends.
void RunTriggers(const base::Context& ctx, TriggerRunner& runner, TriggerPasses& passes,
                 const std::function<void(const base::Error&)>& failed, const Vault& vault);

// ---- Change-feed loop ----

// The least time between two passes: however often the feed is written,
// the plugins hear of it at most twice a second; a write after a quiet
// spell is told at once (after the settle time).
inline constexpr std::chrono::milliseconds kFeedQuiet{500};
// How long a write after a quiet spell waits for the rest of its burst (the
// commits of one indexing step), so that they count once.
inline constexpr std::chrono::milliseconds kFeedSettle{5};

// Copied into each loop, which outlives Start: the shared parts go with the
// last loop (the feed keeps its index open meanwhile); the lent ones outlive
// every loop.
struct FeedEvents {
  std::shared_ptr<const port::window::VaultFeed> Feed;  // required
  // A plugin change sends the whole feed again; null: none does, else it
  // outlives the loops.
  port::plugin::PluginChangeWatch* WatchPlugins = nullptr;
  std::shared_ptr<const port::search::ContentTypes> Types;  // required
  // Hears of the file types changed; required, and outlives the loops.
  port::plugin::PluginFileChanges* Emit = nullptr;
  std::chrono::nanoseconds Quiet = kFeedQuiet;
  std::chrono::nanoseconds Settle = kFeedSettle;
  std::shared_ptr<base::Clock> Clock;  // times the quiet; null: the machine's

  // Prepares the vault's feed loop; the write watch is placed now, so that
  // no write before the loop runs is missed. Null when a required part is
  // missing.
  std::unique_ptr<VaultLoop> Start(const base::Context& ctx, const Vault& vault) const;
};

// The sorted, distinct file types of files.
std::vector<FileType> ListFileTypes(const std::vector<domain::filechange::File>& files,
                                    const std::function<std::string(std::string_view)>& content_type);

}  // namespace quorl::core::kernel::usecase::windowsession
