// A window as the indexing worker sees it, for tests: tasks go into a real
// task list; the indexing failure, the diagnostics lines, the log messages,
// the recorded model and the emitted plugin events are kept to be read back.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "core/kernel/port/window/events.h"
#include "core/kernel/usecase/indexing/embedding.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::indexing::testing {

// Stands in for three of the worker's outlets at once, so a test can follow one run through a
// single object. Reports may come from the worker's threads while the test reads, so mu_ guards
// each kept field, and the getters return copies that later reports don't change. The task list is
// reached without mu_.
class FakeWindow : public Events, public ModelRecorder, public port::window::IndexChangeEmitter {
 public:
  void FinishTask(const std::string& id) override { tasks.Remove(id); }
  void ReportTask(Task task) override { tasks.Set(std::move(task)); }
  void ReportError(const base::Error& err) override {
    std::lock_guard lock(mu_);
    // Only the latest failure is kept here, while the log gathers one line per call. Both change
    // under one lock, so a test that sees the failure also finds its log line.
    failure_ = err.Message();
    log_.push_back(base::Sprintf("Vault indexing error error=%q", err.Message()));
  }
  void ReportNotes(const Vault& vault, int64_t notes) override {
    std::lock_guard lock(mu_);
    diagnostics_.push_back(base::Sprintf("%s: %d notes\n", vault.Name, notes));
    log_.push_back(base::Sprintf("Vault notes scanned vault=%q notes=%d", vault.Name, notes));
    // Set by the report itself, whatever the count: a vault with 0 notes is ready too. Nothing
    // sets it back.
    ready_ = true;
  }
  void ReportTexts(const Vault& vault, const IndexResult& counts) override {
    std::lock_guard lock(mu_);
    diagnostics_.push_back(base::Sprintf("%s: %d file texts, %d chunks\n", vault.Name, counts.Extracted, counts.Chunks));
    log_.push_back(base::Sprintf("Vault texts indexed vault=%q extracted=%d chunks=%d", vault.Name, counts.Extracted,
                                 counts.Chunks));
  }
  void RecordModel(std::string_view description, std::string_view recipe) override {
    std::lock_guard lock(mu_);
    // A later call replaces the earlier pair, so RecordedModel answers with the last one.
    model_ = {std::string(description), std::string(recipe)};
  }
  void EmitIndexChanged(const base::Context&, const Vault& vault) override {
    std::lock_guard lock(mu_);
    // The event name with the vault's ID appended, so tests can tell which vault changed.
    events_.push_back(port::window::kIndexChangedEvent + vault.ID.str());
  }

  // Returns a copy of the first listed task with this ID, or nullopt when none is listed, as after
  // FinishTask removed it.
  std::optional<Task> Find(const std::string& id) const {
    for (auto& t : tasks.List()) {
      if (t.ID == id) return t;
    }
    return std::nullopt;
  }
  // The error texts of the listed tasks, empty when none failed.
  std::vector<std::string> TaskErrors() const {
    std::vector<std::string> out;
    for (auto& t : tasks.List()) {
      // Notices carry no Error, so a task that waits for the model is not counted as failed. An ID
      // "a" with error "b" reads "a: b".
      if (!t.Error.empty()) out.push_back(t.ID + ": " + t.Error);
    }
    return out;
  }
  // Empty until the first ReportError; the worker doesn't report a cancelled notes reading there.
  std::string Failure() const {
    std::lock_guard lock(mu_);
    return failure_;
  }
  std::vector<std::string> Diagnostics() const {
    std::lock_guard lock(mu_);
    return diagnostics_;
  }
  std::vector<std::string> Log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  bool IsReady() const {
    std::lock_guard lock(mu_);
    return ready_;
  }
  Model RecordedModel() const {
    std::lock_guard lock(mu_);
    return model_;
  }
  std::vector<std::string> Emitted() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  tasks::Tasks tasks;

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  std::string failure_;
  std::vector<std::string> diagnostics_;
  std::vector<std::string> log_;
  bool ready_ = false;
  Model model_;
  std::vector<std::string> events_;
};

}  // namespace quorl::core::kernel::usecase::indexing::testing
