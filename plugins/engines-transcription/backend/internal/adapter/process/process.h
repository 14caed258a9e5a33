// What the plugin takes from its process: the starting configuration from
// the defaults and the environment, one-line reports on standard error, and
// the switch of test runs that puts a canned engine in place of models.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engines-transcription/backend/internal/adapter/engine/engine.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::process {

// The value of a variable; none when it is not set.
using Env = std::function<std::optional<std::string>(std::string_view name)>;
Env SystemEnv();

class Process {
 public:
  // err outlives the process value.
  explicit Process(Env env = SystemEnv(), std::ostream* err = nullptr);

  // Downloading on, the default speech model and the Silero segmenter at the
  // engine's own numbers; the models folder from QUORL_MODELS_DIR and the
  // runtime from QUORL_ONNX_RUNTIME when they are not empty.
  engine::Config GetConfig() const;
  // "engines-transcription: <what>: <error>"; nothing without an error.
  void ReportError(std::string_view what, const base::Error& err) const;
  // QUORL_TEST_MOCK_ML is exactly "true".
  bool IsMockML() const;
  // Says once on standard error that test runs hear canned text, so that a
  // stray variable shows in the plugin's log.
  void AnnounceMockML() const;

 private:
  std::string Get(std::string_view name) const;
  void Line(const std::string& text) const;

  Env env_;
  std::ostream* err_;
};

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::process
