#include "core/kernel/usecase/windowsession/feed.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/wait.h"

namespace quorl::core::kernel::usecase::windowsession {

// ---- TriggerPasses ----

TriggerPasses::TriggerPasses() : s_(std::make_shared<State>()) {}

void TriggerPasses::RequestAll() {
  std::lock_guard lock(s_->mu);
  s_->all = true;
  s_->wake = true;
  s_->cv.notify_all();
}

void TriggerPasses::Add(std::set<std::string> State::*set, const std::vector<std::string>& paths, bool wake) {
  if (paths.empty()) return;
  std::lock_guard lock(s_->mu);
  ((*s_).*set).insert(paths.begin(), paths.end());
  if (!wake) return;
  s_->wake = true;
  s_->cv.notify_all();
}

void TriggerPasses::Request(const std::vector<std::string>& paths) { Add(&State::paths, paths, true); }

void TriggerPasses::RequestFrontmatter(const std::vector<std::string>& paths) {
  Add(&State::frontmatter, paths, true);
}

void TriggerPasses::KeepFrontmatter(const std::vector<std::string>& paths) {
  Add(&State::frontmatter, paths, false);
}

TriggerPasses::Taken TriggerPasses::Take() {
  std::lock_guard lock(s_->mu);
  Taken taken{.all = s_->all, .paths = {s_->paths.begin(), s_->paths.end()}};
  s_->all = false;
  s_->paths.clear();
  return taken;
}

std::vector<std::string> TriggerPasses::TakeFrontmatter() {
  std::lock_guard lock(s_->mu);
  std::vector<std::string> paths(s_->frontmatter.begin(), s_->frontmatter.end());
  s_->frontmatter.clear();
  return paths;
}

bool TriggerPasses::Wait(const base::Context& ctx) {
  std::unique_lock lock(s_->mu);
  if (!base::WaitUntil(ctx, lock, s_->cv, s_, [&] { return s_->wake; })) return false;
  s_->wake = false;
  return true;
}

// ---- Trigger loop ----

void RunTriggers(const base::Context& ctx, TriggerRunner& runner, TriggerPasses& passes,
                 const std::function<void(const base::Error&)>& failed, const Vault& vault) {
  // Failures after the vault was stopped are the stop's, not the triggers'.
  auto fail = [&](const base::Error& err) {
    if (err && !ctx.Done() && failed) failed(err);
  };
  while (!ctx.Done()) {
    TriggerPasses::Taken taken = passes.Take();
    if (taken.all) {
      fail(runner.ExecuteAll(ctx, vault));
    } else if (!taken.paths.empty()) {
      fail(runner.Execute(ctx, vault, taken.paths));
    }
    if (std::vector<std::string> notes = passes.TakeFrontmatter(); !notes.empty()) {
      FrontmatterOutcome outcome = runner.ExecuteFrontmatter(ctx, vault, notes);
      fail(outcome.Err);
      passes.KeepFrontmatter(outcome.Value);
    }
    if (!passes.Wait(ctx)) return;
  }
}

namespace {

class TriggerLoop final : public VaultLoop {
 public:
  TriggerLoop(std::shared_ptr<TriggerRunner> runner, std::shared_ptr<TriggerPasses> passes,
              std::function<void(const base::Error&)> failed, Vault vault, const TriggerSource& source)
      : runner_(std::move(runner)),
        passes_(std::move(passes)),
        failed_(std::move(failed)),
        vault_(std::move(vault)),
        watch_(source.Watch),
        watch_frontmatter_(source.WatchFrontmatter) {}

  void Run(const base::Context& ctx) override {
    // A plugin change asks for everything, which also wakes the loop.
    base::Listening plugins;
    if (watch_) plugins = watch_->WatchPluginChanges([passes = passes_] { passes->RequestAll(); });
    base::Listening frontmatter;
    if (watch_frontmatter_) {
      frontmatter = watch_frontmatter_->WatchFrontmatter(
          vault_.ID, [passes = passes_](const std::vector<std::string>& paths) { passes->RequestFrontmatter(paths); });
    }
    RunTriggers(ctx, *runner_, *passes_, failed_, vault_);
    frontmatter.Stop();
    plugins.Stop();
  }

 private:
  std::shared_ptr<TriggerRunner> runner_;
  std::shared_ptr<TriggerPasses> passes_;
  std::function<void(const base::Error&)> failed_;
  Vault vault_;
  port::plugin::PluginChangeWatch* watch_;
  std::shared_ptr<const port::window::FrontmatterWatch> watch_frontmatter_;
};

}  // namespace

std::unique_ptr<VaultLoop> TriggerSource::Start(const base::Context&, std::shared_ptr<TriggerPasses> passes,
                                                std::function<void(const base::Error&)> failed,
                                                const Vault& vault) const {
  if (!Open || !passes) return nullptr;
  std::shared_ptr<TriggerRunner> runner = Open->Open();
  if (!runner) return nullptr;
  return std::make_unique<TriggerLoop>(std::move(runner), std::move(passes), std::move(failed), vault, *this);
}

// ---- Change-feed loop ----

std::vector<FileType> ListFileTypes(const std::vector<domain::filechange::File>& files,
                                    const std::function<std::string(std::string_view)>& content_type) {
  std::vector<FileType> types;
  types.reserve(files.size());
  for (const domain::filechange::File& file : files) {
    types.push_back(FileType{.Content = shared::note::domain::ContentType(content_type(file.Path)), .Note = file.NoteType});
  }
  std::sort(types.begin(), types.end(),
            [](const FileType& a, const FileType& b) { return shared::note::domain::CompareFileTypes(a, b) < 0; });
  types.erase(std::unique(types.begin(), types.end()), types.end());
  return types;
}

namespace {

class FeedLoop final : public std::enable_shared_from_this<FeedLoop> {
 public:
  FeedLoop(const FeedEvents& events, Vault vault)
      : events_(events),
        vault_(std::move(vault)),
        clock_(events.Clock ? events.Clock : std::make_shared<base::RealClock>()) {}
  FeedLoop(const FeedLoop&) = delete;
  FeedLoop& operator=(const FeedLoop&) = delete;

  void SetSent(domain::filechange::Cursor sent) { sent_ = std::move(sent); }
  void SetWrites(base::Listening writes) { writes_ = std::move(writes); }
  void StopWrites() { writes_.Stop(); }

  // A wake while one is pending is dropped.
  void Wake() {
    std::lock_guard lock(s_->mu);
    s_->wake = true;
    s_->cv.notify_all();
  }
  void PluginsChanged() {
    std::lock_guard lock(s_->mu);
    s_->plugins = true;
    s_->cv.notify_all();
  }

  void Run(const base::Context& ctx) {
    // 0: the last send worked; 1: it failed; 2: it failed and was full.
    int retry = 0;
    for (;;) {
      Change change = WaitForChange(ctx);
      if (!change.go_on) return;
      const bool full = change.plugins || retry == 2;
      if (retry == 2) retry = 1;
      base::Result<bool> sent = Send(ctx, full);
      // Only a pass that told the plugins something (or failed, and is
      // retried after a quiet time) holds back the next: one that found the
      // head already sent, after a wake its own read covered, would delay a
      // file dropped soon after for no news at all.
      if (!sent || *sent) last_pass_ = clock_->Now();
      if (sent) {
        retry = 0;
        continue;
      }
      // Tried once more after one quiet time; later only when something new
      // comes. A full send that failed stays full until it works.
      if (retry == 0) Wake();
      retry = full ? 2 : 1;
    }
  }

 private:
  struct Change {
    bool plugins = false;
    bool go_on = false;
  };
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool wake = false;
    bool plugins = false;
  };

  Change WaitForChange(const base::Context& ctx) {
    Change change;
    {
      std::unique_lock lock(s_->mu);
      if (!base::WaitUntil(ctx, lock, s_->cv, s_, [&] { return s_->wake || s_->plugins; })) return change;
      // The one not taken stays pending for the next wait.
      if (s_->plugins) {
        s_->plugins = false;
        change.plugins = true;
      } else {
        s_->wake = false;
      }
    }
    // Wakes during the wait stay pending and cause the next pass.
    if (!clock_->After(WaitBeforePass()).Wait(ctx)) return change;
    change.go_on = true;
    return change;
  }

  // A change after a quiet spell waits only for the rest of its burst (the
  // settle time); one within the quiet time after the last pass waits for
  // the rest of it, so the plugins hear at most once per quiet time however
  // often the feed is written. Bounded by the quiet time, should the clock
  // be set back.
  std::chrono::nanoseconds WaitBeforePass() const {
    std::chrono::nanoseconds wait = events_.Settle;
    if (last_pass_) {
      const std::chrono::nanoseconds left = events_.Quiet - clock_->Now().Sub(*last_pass_);
      wait = std::max(wait, std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), events_.Quiet));
    }
    return wait;
  }

  // Whether it emitted.
  base::Result<bool> Send(const base::Context& ctx, bool full) {
    QUORL_ASSIGN_OR_RETURN(domain::filechange::Head head, events_.Feed->ReadHead(ctx, vault_.ID));
    if (head.Cursor.Seq == 0) return false;  // nothing was ever recorded
    if (!full && head.Cursor == sent_) return false;
    // A new feed (a rebuilt index) is read from its start.
    const int64_t from = full || head.Cursor.FeedID != sent_.FeedID ? 0 : sent_.Seq;
    QUORL_ASSIGN_OR_RETURN(std::vector<domain::filechange::File> files,
                           events_.Feed->ListFiles(ctx, vault_.ID, from, head.Cursor.Seq));
    sent_ = head.Cursor;
    const port::search::ContentTypes& types = *events_.Types;
    events_.Emit->EmitFilesChanged(
        vault_.ID.str(), ListFileTypes(files, [&types](std::string_view path) { return types.GetContentType(path); }));
    return true;
  }

  FeedEvents events_;
  Vault vault_;
  std::shared_ptr<base::Clock> clock_;
  std::shared_ptr<State> s_ = std::make_shared<State>();
  domain::filechange::Cursor sent_;  // touched only by the loop's task
  std::optional<base::Time> last_pass_;  // likewise; none before the first pass
  base::Listening writes_;
};

// The loop as the vault's tasks run it: the plugin watch lasts while it
// runs, the write watch from its start to its end.
class FeedRun final : public VaultLoop {
 public:
  FeedRun(std::shared_ptr<FeedLoop> loop, port::plugin::PluginChangeWatch* watch_plugins)
      : loop_(std::move(loop)), watch_plugins_(watch_plugins) {}

  void Run(const base::Context& ctx) override {
    std::weak_ptr<FeedLoop> weak = loop_;
    base::Listening plugins;
    if (watch_plugins_) {
      plugins = watch_plugins_->WatchPluginChanges([weak] {
        if (auto l = weak.lock()) l->PluginsChanged();
      });
    }
    loop_->Run(ctx);
    plugins.Stop();
    loop_->StopWrites();
  }

 private:
  std::shared_ptr<FeedLoop> loop_;
  port::plugin::PluginChangeWatch* watch_plugins_;
};

}  // namespace

std::unique_ptr<VaultLoop> FeedEvents::Start(const base::Context& ctx, const Vault& vault) const {
  if (!Feed || !Types || !Emit) return nullptr;
  auto loop = std::make_shared<FeedLoop>(*this, vault);
  // Without a head the first send lists the whole feed.
  if (base::Result<domain::filechange::Head> head = Feed->ReadHead(ctx, vault.ID); head) {
    loop->SetSent(head->Cursor);
  }
  std::weak_ptr<FeedLoop> weak = loop;
  loop->SetWrites(Feed->WatchWrites(vault.ID, [weak] {
    if (auto l = weak.lock()) l->Wake();
  }));
  return std::make_unique<FeedRun>(std::move(loop), WatchPlugins);
}

}  // namespace quorl::core::kernel::usecase::windowsession
