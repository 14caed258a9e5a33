// What the plugin takes from its process: the starting configuration from
// the defaults and the environment, one-line reports on standard error, and
// the switch of test runs that puts a canned recogniser in place of models.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engines-ocr/backend/domain/settings/settings.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::process {

// The value of a variable; none when it is not set.
using Env = std::function<std::optional<std::string>(std::string_view name)>;
Env SystemEnv();

class Process {
 public:
  // err outlives the process value.
  explicit Process(Env env = SystemEnv(), std::ostream* err = nullptr);

  // The defaults with the models folder and the runtime the environment
  // names: QUORL_OCR_DIR, else the shared QUORL_MODELS_DIR; QUORL_OCR_RUNTIME.
  domain::settings::Config GetConfig() const;
  // "engines-ocr: <what>: <error>"; nothing without an error.
  void ReportError(std::string_view what, const base::Error& err) const;
  void ReportCloseError(const base::Error& err) const;
  // QUORL_TEST_MOCK_ML is exactly "true".
  bool IsMockML() const;
  // Says once on standard error that test runs read canned text, so that a
  // stray variable shows in the plugin's log.
  void AnnounceMockML() const;

 private:
  std::string Get(std::string_view name) const;
  void Line(const std::string& text) const;

  Env env_;
  std::ostream* err_;
};

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::process
