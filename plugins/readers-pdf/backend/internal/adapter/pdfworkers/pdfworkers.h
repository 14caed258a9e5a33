// Builds the process's PDF pool and follows the host's thread count.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "readers-pdf/backend/pdf/workers.h"

namespace quorl::plugins::readers_pdf::backend::internal::adapter::pdfworkers {

// The pool sized by the start-up thread count, warming up on its own thread.
// after may be empty (no idle release).
std::unique_ptr<pdf::Workers> New(pdf::AfterFunc after, pdf::EngineOptions engine = {});

// Resizes the pool to the thread count of the values the host pushed.
void Configure(pdf::Workers& workers, const std::map<std::string, std::string>& settings);

// "readers-pdf: what: error" on standard error; nothing for no error.
void ReportError(std::string_view what, const base::Error& err);

}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::pdfworkers
