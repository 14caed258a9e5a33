// How much of the machine indexing and the model plugins may use: the
// machine's processors and memory, and the five performance profiles
// resolved against them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorl::core::kernel::domain::machine {

struct Specs {
  int LogicalCPUs = 0;      // logical processors the program may use
  int PhysicalCPUs = 0;     // processor cores
  int PerformanceCPUs = 0;  // cores of the fastest class
  int64_t TotalRAMMB = 0;   // MiB; 0 when unknown
  int64_t AvailableRAMMB = 0;

  friend bool operator==(const Specs&, const Specs&) = default;
};

struct ResolvedCompute {
  std::string Profile;
  int CoreBudget = 1;
  int Workers = 1;
  int64_t MemoryLimitMB = 0;
  int Nice = 0;

  friend bool operator==(const ResolvedCompute&, const ResolvedCompute&) = default;
};

// At least one logical processor; cores within the logical processors and
// fast cores within the cores; available memory within the total.
Specs Normalize(Specs specs);

// "eco", "low", "balanced", "high" or "maximum" (exact case); any other
// name resolves as "balanced".
ResolvedCompute ResolveCompute(std::string_view profile, const Specs& specs);

// The reader of this machine's specs.
class SpecsReader {
 public:
  virtual ~SpecsReader() = default;
  // Normalised; never fails.
  virtual Specs ReadSpecs() const = 0;
};

// Resolves a profile name against the specs read at that moment.
class ResolveProfile {
 public:
  explicit ResolveProfile(const SpecsReader* reader) : reader_(reader) {}
  ResolvedCompute Execute(std::string_view profile) const {
    return ResolveCompute(profile, reader_ ? reader_->ReadSpecs() : Specs{});
  }

 private:
  const SpecsReader* reader_;
};

}  // namespace quorl::core::kernel::domain::machine
