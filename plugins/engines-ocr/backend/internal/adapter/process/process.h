// What the plugin takes from its process: the starting configuration from
// the defaults and the environment, one-line reports on standard error, and
// the switch of test runs that puts a canned recogniser in place of models.
#pragma once

#include <ostream>

#include "base/error.h"
#include "engines-ocr/backend/domain/settings/settings.h"
#include "plugin/sdk/processenv/processenv.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::process {

using Env = ::quorl::plugin::sdk::processenv::Env;
using ::quorl::plugin::sdk::processenv::SystemEnv;

// Reports begin "engines-ocr: "; test runs read canned recognition.
class Process : public ::quorl::plugin::sdk::processenv::Process {
 public:
  // err outlives the process value.
  explicit Process(Env env = SystemEnv(), std::ostream* err = nullptr);

  // The defaults with the models folder and the runtime the environment
  // names: QUORL_OCR_DIR, else the shared QUORL_MODELS_DIR; QUORL_OCR_RUNTIME.
  domain::settings::Config GetConfig() const;
  void ReportCloseError(const base::Error& err) const;
};

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::process
