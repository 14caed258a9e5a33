// The running plugin processes for the window's process page: the list from
// the supervisor registry, and change signals for those who watch it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "core/kernel/domain/plugin/process.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"
#include "core/kernel/port/plugin/plugin.h"

namespace quorl::core::kernel::internal::adapter::plugin::supervision {

class RunningProcesses final : public port::plugin::Processes {
 public:
  explicit RunningProcesses(std::shared_ptr<Supervisors> sups);
  RunningProcesses(const RunningProcesses&) = delete;
  RunningProcesses& operator=(const RunningProcesses&) = delete;
  ~RunningProcesses() override;

  std::vector<domain::plugin::Process> ListProcesses() const override;
  // One pending signal at most; the registry drops the queue when ctx ends.
  std::shared_ptr<ChangeQueue> WatchProcesses(const base::Context& ctx) override;

 private:
  // Shared with the end-of-watch callbacks, which may outlive this object.
  struct Watches {
    std::mutex mu;
    uint64_t next = 0;
    std::map<uint64_t, base::DoneRegistration> ended;
  };

  std::shared_ptr<Supervisors> sups_;
  std::shared_ptr<Watches> watches_ = std::make_shared<Watches>();
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::supervision
