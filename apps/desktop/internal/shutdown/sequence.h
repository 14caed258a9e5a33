// The shutdown sequence: its steps run once, in order, whoever asks first
// (the window shell after a quit, or the end of the start). A caller that
// comes while the run is under way waits for it to finish; later callers
// return at once. Steps never stop the sequence: each reports its own
// failure (see Report).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorl::desktop::internal::shutdown {

using Step = std::function<void()>;

class Sequence {
 public:
  explicit Sequence(std::vector<Step> steps) : steps_(std::move(steps)) {}
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  void Run();

 private:
  enum class State { kNotRun, kRunning, kDone };

  std::vector<Step> steps_;
  std::mutex mu_;
  std::condition_variable done_;
  State state_ = State::kNotRun;
};

// A step that runs failing and, when it fails, writes one line to out:
// "program: label: error", or "program: error" with an empty label.
Step Report(std::string program, std::string label, std::ostream& out,
            std::function<base::Result<void>()> failing);

}  // namespace quorl::desktop::internal::shutdown
