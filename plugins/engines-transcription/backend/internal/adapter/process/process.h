// What the plugin takes from its process: the starting configuration from
// the defaults and the environment, one-line reports on standard error, and
// the switch of test runs that puts a canned engine in place of models.
#pragma once

#include <ostream>

#include "engines-transcription/backend/internal/adapter/engine/engine.h"
#include "plugin/sdk/processenv/processenv.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::process {

using Env = ::quorl::plugin::sdk::processenv::Env;
using ::quorl::plugin::sdk::processenv::SystemEnv;

// Reports begin "engines-transcription: "; test runs hear canned transcription.
class Process : public ::quorl::plugin::sdk::processenv::Process {
 public:
  // err outlives the process value.
  explicit Process(Env env = SystemEnv(), std::ostream* err = nullptr);

  // Downloading on, the default speech model and the Silero segmenter at the
  // engine's own numbers; the models folder from QUORL_MODELS_DIR and the
  // runtime from QUORL_ONNX_RUNTIME when they are not empty.
  engine::Config GetConfig() const;
};

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::process
