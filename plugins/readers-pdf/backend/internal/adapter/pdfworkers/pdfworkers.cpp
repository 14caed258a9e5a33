#include "readers-pdf/backend/internal/adapter/pdfworkers/pdfworkers.h"

#include "plugin/readers/hostclient/hostclient.h"
#include "plugin/sdk/performance/performance.h"

namespace quorl::plugins::readers_pdf::backend::internal::adapter::pdfworkers {

void ReportError(std::string_view what, const base::Error& err) {
  plugin::readers::hostclient::Report("readers-pdf", what, err);
}

std::unique_ptr<pdf::Workers> New(pdf::AfterFunc after, pdf::EngineOptions engine) {
  int threads = plugin::sdk::performance::Read().Threads;
  pdf::WorkersOptions options;
  options.Size = threads;
  options.Idle = std::max(0, threads);
  options.After = std::move(after);
  options.Report = ReportError;
  options.Engine = engine;
  // Native MuPDF compiles nothing at run time, so there is no compile cache
  // to keep; the warm-up still makes the first worker before the first request.
  auto workers = std::make_unique<pdf::Workers>(std::move(options));
  workers->StartWarmup();
  return workers;
}

void Configure(pdf::Workers& workers, const std::map<std::string, std::string>& settings) {
  int threads = plugin::sdk::performance::Read(settings).Threads;
  workers.SetWorkers(threads, threads);
}

}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::pdfworkers
