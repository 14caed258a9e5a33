// Sample-rate conversion with a Blackman-windowed sinc filter, tabulated once
// per call and read with linear interpolation; the output is split into
// ranges that worker tasks fill side by side.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::resample {

// The samples at the target rate. Equal rates, a source rate not above 0 or
// no samples give the input back unchanged (the same list, moved). workers
// below 1: the processors this process may use. A cancelled ctx gives its
// error and no samples.
base::Result<std::vector<float>> Convert(const base::Context& ctx, std::vector<float> samples, int from_rate,
                                         int to_rate, int workers);

// Convert over samples that arrive block by block, giving exactly Convert's
// output: each output is made as soon as every input it weighs is there, and
// inputs no output needs any more are dropped, so a long recording never
// sits in memory at its source rate.
class Stream {
 public:
  // expected_inputs: how many input samples are announced (the output's
  // reservation; more may come).
  Stream(int from_rate, int to_rate, int workers, size_t expected_inputs);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  base::Result<void> Push(const base::Context& ctx, std::span<const float> block);
  // The whole output; the stream is spent.
  base::Result<std::vector<float>> Finish(const base::Context& ctx);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::resample
