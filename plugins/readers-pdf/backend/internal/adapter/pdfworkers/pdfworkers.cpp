#include "pdfworkers.h"

#include <cstdio>

#include "plugin/sdk/performance/performance.h"

namespace quorl::plugins::readers_pdf::backend::internal::adapter::pdfworkers {

std::string FormatReport(std::string_view what, const base::Error& err) {
  if (!err) return "";
  return "readers-pdf: " + std::string(what) + ": " + err.Message() + "\n";
}

void ReportError(std::string_view what, const base::Error& err) {
  std::string line = FormatReport(what, err);
  if (!line.empty()) std::fputs(line.c_str(), stderr);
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
