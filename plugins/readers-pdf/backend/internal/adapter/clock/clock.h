// The system's one-shot timers for the PDF pool's idle release.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "readers-pdf/backend/pdf/workers.h"

namespace quorl::plugins::readers_pdf::backend::internal::adapter::clock {

// Runs fn once d has passed, on the timers' own thread.
std::unique_ptr<pdf::Timer> AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn);

}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::clock
