// Fakes of the window session's parts that write down what they are asked,
// in order, so a test compares one list of lines.
#pragma once

#include <atomic>
#include <span>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/signal.h"
#include "core/kernel/port/command/trigger.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/port/vault/vault_edits.h"
#include "core/kernel/port/vault/vault_list.h"
#include "core/kernel/port/window/focus.h"
#include "core/kernel/port/window/loops.h"
#include "core/kernel/port/plugin/editor_hooks.h"
#include "base/topic.h"
#include "core/kernel/usecase/windowsession/passes.h"
#include "core/kernel/usecase/windowsession/session.h"

namespace quorl::core::kernel::usecase::windowsession::testing {

// Everything the fakes saw, in order; safe to write from any thread.
class Journal {
 public:
  void Add(std::string line);
  std::vector<std::string> Lines() const;
  bool Has(const std::string& line) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The paths joined with commas.
std::string Join(const std::vector<std::string>& paths);

// Writes "clear a,b", "wake notes" and "wake sources".
class FakeWake final : public port::indexing::IndexWake {
 public:
  explicit FakeWake(Journal& journal) : journal_(journal) {}
  void ClearSkips(std::span<const std::string> paths) override;
  void WakeNotes() override;
  void WakeSources() override;

 private:
  Journal& journal_;
};

// Keeps the tasks by id; with a journal, writes "add id" and "remove id".
class FakeTasks final : public port::window::TaskNotices {
 public:
  explicit FakeTasks(Journal* journal = nullptr) : journal_(journal) {}
  void AddTask(Task task) override;
  void RemoveTask(const std::string& id) override;
  std::optional<Task> Get(const std::string& id) const;
  std::map<std::string, Task> All() const;
  // How many times a task was added or replaced.
  int Added() const;

 private:
  Journal* journal_;
  mutable std::mutex mu_;
  std::map<std::string, Task> tasks_;
  int added_ = 0;
};

// Records every trigger pass as "all", "files a b" or "frontmatter a b". The
// next pass can be held until the test lets it go, and passes can be made to
// fail.
class RecordingTriggers final : public port::command::TriggerRunner {
 public:
  base::Error ExecuteAll(const base::Context& ctx, const Vault& vault) override;
  base::Error Execute(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) override;
  port::command::FrontmatterOutcome ExecuteFrontmatter(const base::Context& ctx, const Vault& vault,
                                                       const std::vector<std::string>& paths) override;

  std::vector<std::string> Passes() const;
  bool Has(const std::string& pass) const;
  // The next pass waits until Release (or its context ends).
  void Hold();
  void Release();
  // Every later pass answers err.
  void FailWith(base::Error err);
  // What the next frontmatter pass keeps for later.
  void Keep(std::vector<std::string> paths);
  // A held pass is waiting.
  bool Waiting() const { return waiting_.load(); }

 private:
  base::Error Pass(const base::Context& ctx, std::string line);

  mutable std::mutex mu_;
  std::vector<std::string> passes_;
  base::Signal held_;
  bool holding_ = false;
  base::Error fail_;
  std::vector<std::string> keep_;
  std::atomic<bool> waiting_{false};
};

// An embedding model the test describes as changed or not at will.
class FakeModel final : public ModelSource {
 public:
  usecase::indexing::Model Describe() const override;
  void OnModelChange(std::function<void(bool)> listener) override;
  // Someone listens.
  bool Listening() const;
  // Tells the listener of a new description.
  void Change(bool changed);

 private:
  mutable std::mutex mu_;
  std::function<void(bool)> listener_;
};

// Hands each published change (and place, edit, tab) to the test's hook;
// a hook left empty drops what it would get.
class FakeNotices final : public port::window::PageNotices {
 public:
  explicit FakeNotices(std::function<void(const Change&)> changes = {}) : changes_(std::move(changes)) {}
  void PublishVaultChange(const Change& change) const override {
    if (changes_) changes_(change);
  }
  void PublishPlace(const shared::note::domain::Place& place) const override {
    if (places) places(place);
  }
  void PublishEdit(const shared::note::domain::Edit& edit) const override {
    if (edits) edits(edit);
  }
  void PublishTabID(const std::string& id) const override {
    if (tab_ids) tab_ids(id);
  }

  std::function<void(const shared::note::domain::Place&)> places;
  std::function<void(const shared::note::domain::Edit&)> edits;
  std::function<void(const std::string&)> tab_ids;

 private:
  std::function<void(const Change&)> changes_;
};

// A vault's running work whose steps call the test's hooks; an empty hook
// does nothing.
class FakeRunning final : public RunningVault {
 public:
  struct Hooks {
    std::function<void()> retire;
    std::function<void()> cancel;
    std::function<void()> wait;
  };
  FakeRunning() = default;
  explicit FakeRunning(Hooks hooks) : hooks_(std::move(hooks)) {}
  void Retire() override {
    if (hooks_.retire) hooks_.retire();
  }
  void Cancel() override {
    if (hooks_.cancel) hooks_.cancel();
  }
  void Wait() override {
    if (hooks_.wait) hooks_.wait();
  }

 private:
  Hooks hooks_;
};

// Reports the tabs it was given and hands each tab list to show to the
// test's hook.
class FakeOpenTabs final : public port::window::OpenTabReports, public port::window::OpenTabsShowing {
 public:
  FakeOpenTabs(OpenTabs tabs, std::function<void(const OpenTabs&)> show)
      : tabs_(std::move(tabs)), show_(std::move(show)) {}
  OpenTabs GetOpenTabs() const override { return tabs_; }
  void ShowOpenTabs(const OpenTabs& tabs) override { show_(tabs); }

 private:
  OpenTabs tabs_;
  std::function<void(const OpenTabs&)> show_;
};

// Hands each log entry to the test's hook.
class FakeLog final : public port::plugincalls::LogWriter {
 public:
  explicit FakeLog(std::function<base::Result<void>(domain::logs::Entry)> record) : record_(std::move(record)) {}
  base::Result<void> Execute(domain::logs::Entry entry) const override { return record_(std::move(entry)); }

 private:
  std::function<base::Result<void>(domain::logs::Entry)> record_;
};

// Hands each report of a vault's work to the test's hook.
class FakeVaultReports final : public VaultReports {
 public:
  explicit FakeVaultReports(std::function<void(const Vault&, std::string_view, const base::Error&)> hook)
      : hook_(std::move(hook)) {}
  void Report(const Vault& vault, std::string_view message, const base::Error& err) const override {
    hook_(vault, message, err);
  }

 private:
  std::function<void(const Vault&, std::string_view, const base::Error&)> hook_;
};

// Calls the test's hook when the window starts following the model.
class FakeFollow final : public port::window::ModelFollowing {
 public:
  explicit FakeFollow(std::function<void(const base::Context&)> start) : start_(std::move(start)) {}
  void Start(const base::Context& ctx) const override { start_(ctx); }

 private:
  std::function<void(const base::Context&)> start_;
};

// Hands each identity check to the test's hook.
class FakeIdentity final : public port::vault::IdentityCheck {
 public:
  explicit FakeIdentity(std::function<base::Result<void>(const Vault&)> check) : check_(std::move(check)) {}
  base::Result<void> Execute(const Vault& vault) const override { return check_(vault); }

 private:
  std::function<base::Result<void>(const Vault&)> check_;
};

// Hands each note focus to the test's hook.
class FakeNoteFocus final : public port::window::NoteFocus {
 public:
  explicit FakeNoteFocus(
      std::function<base::Result<shared::note::domain::NoteRef>(const base::Context&, const Vault&, const std::string&)>
          focus)
      : focus_(std::move(focus)) {}
  base::Result<shared::note::domain::NoteRef> Execute(const base::Context& ctx, const Vault& vault,
                                                      const std::string& path) const override {
    return focus_(ctx, vault, path);
  }

 private:
  std::function<base::Result<shared::note::domain::NoteRef>(const base::Context&, const Vault&, const std::string&)>
      focus_;
};

// Hands each file focus to the test's hook.
class FakeFileFocus final : public port::window::FileFocus {
 public:
  explicit FakeFileFocus(
      std::function<base::Result<void>(const base::Context&, const Vault&, const shared::note::domain::Place&)> focus)
      : focus_(std::move(focus)) {}
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault,
                             const shared::note::domain::Place& place) const override {
    return focus_(ctx, vault, place);
  }

 private:
  std::function<base::Result<void>(const base::Context&, const Vault&, const shared::note::domain::Place&)> focus_;
};

// The vault use cases plugins reach, writing down each call: "add <root>
// <name>", "check <root>", "rename <name> <new name>", "remove <id> shown
// <shown id>[ erase]" and "find <id>". The folder "/" is refused to
// plugins, no vault "unknown" is listed, the shown vault is never removed
// and the folder of a vault "gone" is missing. A found vault <id> is named
// "vault <id>" and lies in "/vaults/<id>".
class RecordingVaults final : public port::vault::FolderAdder,
                              public port::vault::PluginFolderCheck,
                              public port::vault::VaultRenaming,
                              public port::vault::ListedVaultRemover,
                              public port::vault::VaultByID,
                              public port::vault::MissingFolders {
 public:
  base::Result<Vault> Execute(const std::string& root, const std::string& name) const override;
  base::Result<void> Execute(const std::string& root) const override;
  base::Result<Vault> Execute(const base::Context& ctx, const Vault& vault, const std::string& name) const override;
  base::Result<void> Execute(const base::Context& ctx, std::string_view id, const VaultID& shown,
                             bool erase) const override;
  base::Result<Vault> Execute(std::string_view id) const override;
  bool Execute(const Vault& vault) const override;

  std::vector<std::string> Calls() const;

 private:
  void Add(std::string call) const;

  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
};

// Writes down each vault folder the plugins are told of.
class FakeVaultFolder final : public port::plugin::PluginVaultFolder {
 public:
  void SetVaultPath(std::string path) override {
    std::lock_guard lock(mu_);
    paths_.push_back(std::move(path));
  }
  std::vector<std::string> Paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

// Gives the same trigger runner at every vault start (null: none).
class FakeTriggerOpening final : public port::window::TriggerOpening {
 public:
  explicit FakeTriggerOpening(std::shared_ptr<port::command::TriggerRunner> runner) : runner_(std::move(runner)) {}
  std::shared_ptr<port::command::TriggerRunner> Open() const override { return runner_; }

 private:
  std::shared_ptr<port::command::TriggerRunner> runner_;
};

// Plugin changes the test announces; each watch is one subscriber.
class FakePluginChanges final : public port::plugin::PluginChangeWatch {
 public:
  base::Listening WatchPluginChanges(std::function<void()> notify) override {
    return base::Listen<int>(changes_.Subscribe(base::Context::Background()),
                             [notify = std::move(notify)](int) { notify(); });
  }
  void Publish() const { changes_.Publish(0); }
  size_t Subscribers() const { return changes_.Subscribers(); }

 private:
  base::Topic<int> changes_{{.capacity = 1024}};
};

// Frontmatter changes the test announces, for any vault; each watch is one
// subscriber.
class FakeFrontmatter final : public port::window::FrontmatterWatch {
 public:
  base::Listening WatchFrontmatter(const VaultID&,
                                   std::function<void(const std::vector<std::string>&)> changed) const override {
    return base::Listen<std::vector<std::string>>(
        changes_.Subscribe(base::Context::Background()),
        [changed = std::move(changed)](const std::vector<std::string>& paths) { changed(paths); });
  }
  void Publish(const std::vector<std::string>& paths) const { changes_.Publish(paths); }
  size_t Subscribers() const { return changes_.Subscribers(); }

 private:
  base::Topic<std::vector<std::string>> changes_{{.capacity = 64}};
};

// Hands each diagnostics line to the test's hook.
class FakeLines final : public port::window::DiagnosticLines {
 public:
  explicit FakeLines(std::function<base::Result<void>(std::string_view)> write) : write_(std::move(write)) {}
  base::Result<void> WriteLine(std::string_view line) override { return write_(line); }

 private:
  std::function<base::Result<void>(std::string_view)> write_;
};

// Hands the close's context to the test's hook.
class FakeCloser final : public port::window::WindowCloser {
 public:
  explicit FakeCloser(std::function<base::Result<void>(const base::Context&)> close) : close_(std::move(close)) {}
  base::Result<void> Close(const base::Context& ctx) override { return close_(ctx); }

 private:
  std::function<base::Result<void>(const base::Context&)> close_;
};

// A vault list that refuses to record any vault as opened, with why.
class RefusingRecorder final : public port::vault::VaultRecorder {
 public:
  explicit RefusingRecorder(base::Error why) : why_(std::move(why)) {}
  base::Result<void> RecordOpened(const VaultID&) override { return base::Fail(why_); }

 private:
  base::Error why_;
};

}  // namespace quorl::core::kernel::usecase::windowsession::testing
