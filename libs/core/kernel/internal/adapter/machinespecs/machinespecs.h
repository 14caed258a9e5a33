// This machine's processors and memory, read from /proc and /sys: memory
// from /proc/meminfo, cores as the distinct sets of logical processors that
// share one (topology/core_cpus_list, or thread_siblings_list on older
// kernels), and the fastest class from cpu_capacity, else from the
// performance cores a hybrid machine lists, else every core.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "core/kernel/domain/machine/machine.h"

namespace quorl::core::kernel::internal::adapter::machinespecs {

using domain::machine::Specs;

struct ReaderOptions {
  std::string root = "/";  // where /proc and /sys are looked up
  int logical = 0;         // 0: the processors this process may run on
};

class Reader final : public domain::machine::SpecsReader {
 public:
  explicit Reader(ReaderOptions options = {}) : o_(std::move(options)) {}
  Specs ReadSpecs() const override;

 private:
  ReaderOptions o_;
};

// The logical processors this process may run on, counted once.
int AllowedProcessors();

// "0-3,8,10-11" as the numbers it lists, in order; fails for text that is
// no such list.
base::Result<std::vector<int>> ParseCPUList(std::string_view text);

struct Cores {
  int Physical = 0;
  int Performance = 0;
};
// Fails when a topology file does not parse.
base::Result<Cores> ReadCores(const std::string& root);
// MemTotal and MemAvailable in MiB; 0 for what cannot be read.
std::pair<int64_t, int64_t> ReadMemory(const std::string& root);

}  // namespace quorl::core::kernel::internal::adapter::machinespecs
