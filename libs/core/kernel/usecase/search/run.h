// Running a search's independent steps side by side without making the
// caller wait for threads to start: the caller works through the steps
// itself while helper threads take steps too once they run.
#pragma once

#include <cstddef>
#include <functional>

#include "base/context.h"
#include "base/result.h"

namespace quorl::core::kernel::usecase::search {

// Runs step(ctx, i) for every i below n, at most workers (below 1: n) at a
// time, in order of i. The first failure cancels the context the other
// steps get and is returned once every step taken has ended; steps not yet
// taken are then not run. The caller waits only for steps that a helper
// took, never for a helper that had not started.
base::Result<void> RunSteps(const base::Context& ctx, size_t n, int workers,
                            const std::function<base::Result<void>(const base::Context&, size_t)>& step);

}  // namespace quorl::core::kernel::usecase::search
