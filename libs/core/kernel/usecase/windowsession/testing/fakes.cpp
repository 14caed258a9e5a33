/*
 * Holds test doubles that record calls as short text lines under a mutex and give back answers a
 * test has set up. Some write to a journal shared between fakes, which shows the order of events
 * across them; others keep their own list. Where a fake fires a signal, blocks or calls a
 * listener, it copies what it needs under the lock and lets the lock go first, so other threads
 * can still use the fake meanwhile.
 */
#include "core/kernel/usecase/windowsession/testing/fakes.h"

#include <algorithm>
#include <utility>

namespace quorl::core::kernel::usecase::windowsession::testing {

void Journal::Add(std::string line) {
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> Journal::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

bool Journal::Has(const std::string& line) const {
  std::lock_guard lock(mu_);
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

void Journal::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

// Gives "a.md,b.md" for {"a.md", "b.md"}. The comma depends on whether out is still empty, not on
// the position, so a leading empty path adds none: {"", "b"} gives "b".
std::string Join(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += (out.empty() ? "" : ",") + p;
  return out;
}

void FakeWake::ClearSkips(std::span<const std::string> paths) {
  journal_.Add("clear " + Join({paths.begin(), paths.end()}));
}
void FakeWake::WakeNotes() { journal_.Add("wake notes"); }
void FakeWake::WakeSources() { journal_.Add("wake sources"); }

// The journal line is written before this fake's own lock is taken, so the two locks are not held
// together. The counter rises for each call, also when a task with the same id is replaced.
void FakeTasks::AddTask(Task task) {
  if (journal_ != nullptr) journal_->Add("add " + task.ID);
  std::lock_guard lock(mu_);
  ++added_;
  tasks_[task.ID] = std::move(task);
}

void FakeTasks::RemoveTask(const std::string& id) {
  // Logged whether or not the task exists; erasing an unknown id does nothing.
  if (journal_ != nullptr) journal_->Add("remove " + id);
  std::lock_guard lock(mu_);
  tasks_.erase(id);
}

std::optional<Task> FakeTasks::Get(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, Task> FakeTasks::All() const {
  std::lock_guard lock(mu_);
  return tasks_;
}

int FakeTasks::Added() const {
  std::lock_guard lock(mu_);
  return added_;
}

namespace {

// Takes kind by value and extends it: "files" with {"a.md", "b.md"} becomes "files a.md b.md", and
// with no paths it stays "files".
std::string Line(std::string kind, const std::vector<std::string>& paths) {
  for (const auto& p : paths) kind += " " + p;
  return kind;
}

}  // namespace

base::Error RecordingTriggers::ExecuteAll(const base::Context& ctx, const Vault&) { return Pass(ctx, "all"); }

base::Error RecordingTriggers::Execute(const base::Context& ctx, const Vault&, const std::vector<std::string>& paths) {
  return Pass(ctx, Line("files", paths));
}

port::command::FrontmatterOutcome RecordingTriggers::ExecuteFrontmatter(const base::Context& ctx, const Vault&,
                                                                        const std::vector<std::string>& paths) {
  // Pass takes and releases mu_ itself, so the lock below may only come after it. The kept paths
  // are handed out once, even if the pass failed; the next call gets an empty list until Keep is
  // called again.
  base::Error err = Pass(ctx, Line("frontmatter", paths));
  std::lock_guard lock(mu_);
  return port::command::FrontmatterOutcome{.Value = std::exchange(keep_, {}), .Err = err};
}

std::vector<std::string> RecordingTriggers::Passes() const {
  std::lock_guard lock(mu_);
  return passes_;
}

bool RecordingTriggers::Has(const std::string& pass) const {
  std::lock_guard lock(mu_);
  return std::find(passes_.begin(), passes_.end(), pass) != passes_.end();
}

// Arms a block for the next pass only. A new signal is needed because the one from an earlier hold
// may already have fired and would let the pass straight through.
void RecordingTriggers::Hold() {
  std::lock_guard lock(mu_);
  held_ = base::Signal();
  holding_ = true;
}

void RecordingTriggers::Release() {
  base::Signal held;
  {
    std::lock_guard lock(mu_);
    held = held_;
  }
  held.Fire();
}

void RecordingTriggers::FailWith(base::Error err) {
  std::lock_guard lock(mu_);
  fail_ = std::move(err);
}

void RecordingTriggers::Keep(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  keep_ = std::move(paths);
}

// Records the pass before it may block, so a test can see it in Passes while it is still held.
base::Error RecordingTriggers::Pass(const base::Context& ctx, std::string line) {
  base::Signal held;
  bool holding = false;
  {
    std::lock_guard lock(mu_);
    passes_.push_back(std::move(line));
    held = held_;
    // Clears the flag while reading it: of several passes after one Hold, the first blocks and the
    // rest go through.
    holding = std::exchange(holding_, false);
  }
  if (holding) {
    waiting_ = true;
    (void)held.Wait(ctx);
    waiting_ = false;
    // A held pass whose context ended reports that, ahead of any error set by FailWith. A pass
    // that was not held does not look at the context.
    if (ctx.Done()) return ctx.Err();
  }
  std::lock_guard lock(mu_);
  return fail_;
}

usecase::indexing::Model FakeModel::Describe() const { return {.Description = "mini@384", .Recipe = "r2"}; }

void FakeModel::OnModelChange(std::function<void(bool)> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

bool FakeModel::Listening() const {
  std::lock_guard lock(mu_);
  return static_cast<bool>(listener_);
}

// The listener runs on a copy, outside the lock, so it may itself call Listening or OnModelChange.
// One must have been set before, since calling an empty std::function throws.
void FakeModel::Change(bool changed) {
  std::function<void(bool)> listener;
  {
    std::lock_guard lock(mu_);
    listener = listener_;
  }
  listener(changed);
}

// ---- RecordingVaults ----

void RecordingVaults::Add(std::string call) const {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingVaults::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

base::Result<Vault> RecordingVaults::Execute(const std::string& root, const std::string& name) const {
  Add("add " + root + " " + name);
  return Vault{VaultID("new"), name, root};
}

// Accepts any root except "/", which stands in for a refused folder; the call is recorded either
// way.
base::Result<void> RecordingVaults::Execute(const std::string& root) const {
  Add("check " + root);
  if (root == "/") return base::Fail(base::NewError("a plugin cannot add this folder as a vault"));
  return base::Ok();
}

base::Result<Vault> RecordingVaults::Execute(const base::Context&, const Vault& vault, const std::string& name) const {
  Add("rename " + vault.Name + " " + name);
  Vault renamed = vault;
  renamed.Name = name;
  return renamed;
}

// Refuses when id equals the shown vault's id. The record is made first, so removing "a" while "a"
// is shown still leaves "remove a shown a".
base::Result<void> RecordingVaults::Execute(const base::Context&, std::string_view id, const VaultID& shown,
                                            bool erase) const {
  Add("remove " + std::string(id) + " shown " + shown.str() + (erase ? " erase" : ""));
  if (id == shown.str()) return base::Fail(base::NewError("vault a is the vault the window shows"));
  return base::Ok();
}

// Any id but "unknown" is found, with name and path built from it: "b" gives "vault b" at
// "/vaults/b".
base::Result<Vault> RecordingVaults::Execute(std::string_view id) const {
  const std::string text(id);
  Add("find " + text);
  if (text == "unknown") return base::Fail(base::NewError("vault \"unknown\": file does not exist"));
  return Vault{VaultID(text), "vault " + text, "/vaults/" + text};
}

// Answers by id alone and, unlike the overloads above, leaves no entry in Calls.
bool RecordingVaults::Execute(const Vault& vault) const { return vault.ID == "gone"; }

}  // namespace quorl::core::kernel::usecase::windowsession::testing
