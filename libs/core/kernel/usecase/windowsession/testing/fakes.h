// Fakes of the window session's parts that write down what they are asked,
// in order, so a test compares one list of lines.
#pragma once

#include <atomic>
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
class FakeWake final : public IndexWake {
 public:
  explicit FakeWake(Journal& journal) : journal_(journal) {}
  void ClearSkips(const std::vector<std::string>& paths) override;
  void WakeNotes() override;
  void WakeSources() override;

 private:
  Journal& journal_;
};

// Keeps the tasks by id; with a journal, writes "add id" and "remove id".
class FakeTasks final : public TaskList {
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

}  // namespace quorl::core::kernel::usecase::windowsession::testing
