/*
 * Lays environment values over fixed defaults to form the engine's starting configuration, and
 * hands the shared process base the plugin's name and the wording for test runs.
 */
#include "engines-transcription/backend/internal/adapter/process/process.h"

#include <string>
#include <utility>

#include "engines-transcription/backend/domain/models/models.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::process {

Process::Process(Env env, std::ostream* err)
    : ::quorl::plugin::sdk::processenv::Process("engines-transcription", "canned transcription", std::move(env), err) {}

engine::Config Process::GetConfig() const {
  engine::Config cfg;
  cfg.ShouldDownload = true;
  cfg.Model = engine::ParakeetModel{.Name = std::string(domain::models::kDefault.Name),
                                    .Repo = std::string(domain::models::kDefault.Repo),
                                    .Encoder = "",
                                    .Decoder = "",
                                    .Joiner = "",
                                    .Tokens = ""};
  // Threshold and silence are not set here and stay 0, which leaves those numbers to the engine.
  cfg.Segmenter = engine::segmenter::SegmenterModel{};
  cfg.Segmenter.Name = "silero-vad";
  cfg.Segmenter.Repo = std::string(engine::kSileroAddress);
  // An empty variable counts as unset: QUORL_MODELS_DIR="" leaves cfg.Dir at its default, as does
  // a missing one.
  if (std::string dir = Get("QUORL_MODELS_DIR"); !dir.empty()) cfg.Dir = dir;
  if (std::string runtime = Get("QUORL_ONNX_RUNTIME"); !runtime.empty()) cfg.Runtime = runtime;
  return cfg;
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::process
