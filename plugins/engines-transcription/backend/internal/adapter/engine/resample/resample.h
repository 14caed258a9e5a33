// Sample-rate conversion with a Blackman-windowed sinc filter, tabulated once
// per call and read with linear interpolation; the output is split into
// ranges that worker tasks fill side by side.
#pragma once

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

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::resample
