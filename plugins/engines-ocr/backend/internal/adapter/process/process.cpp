/*
 * Builds the starting configuration by laying environment values over the defaults, and gives the
 * shared process base this plugin's name and report wording.
 */
#include "engines-ocr/backend/internal/adapter/process/process.h"

#include <string>
#include <utility>

namespace quorl::plugins::engines_ocr::backend::internal::adapter::process {

Process::Process(Env env, std::ostream* err)
    : ::quorl::plugin::sdk::processenv::Process("engines-ocr", "canned recognition", std::move(env), err) {}

domain::settings::Config Process::GetConfig() const {
  auto cfg = domain::settings::DefaultConfig();
  // An empty value falls through like none at all: QUORL_OCR_DIR set to nothing beside
  // QUORL_MODELS_DIR=/m gives /m, marked as shared.
  if (std::string dir = Get("QUORL_OCR_DIR"); !dir.empty()) {
    cfg.Dir = dir;
  } else if (std::string shared = Get("QUORL_MODELS_DIR"); !shared.empty()) {
    cfg.Dir = shared;
    cfg.DirIsShared = true;
  }
  if (std::string runtime = Get("QUORL_OCR_RUNTIME"); !runtime.empty()) cfg.Runtime = runtime;
  return cfg;
}

void Process::ReportCloseError(const base::Error& err) const { Line("close the recognizer: " + err.Message()); }

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::process
