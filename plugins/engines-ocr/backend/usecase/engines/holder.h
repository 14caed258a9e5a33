// The plugin's recogniser: opened at the first request and handed to every
// later one, dropped when a settings push changes the recogniser's part of
// the configuration, and closed when the plugin stops.
//
// A recognition holds the recogniser it got for its whole run; one dropped
// meanwhile is closed when its last holder lets go of it, never under a run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "engines-ocr/backend/domain/settings/settings.h"
#include "engines-ocr/backend/usecase/recognition/recognition.h"

namespace quorl::plugins::engines_ocr::backend::usecase::engines {

// An open recogniser with the models it holds.
class Engine : public recognition::Recognizer {
 public:
  virtual base::Result<void> Close() = 0;
};

using Opener =
    std::function<base::Result<std::unique_ptr<Engine>>(const base::Context& ctx, const domain::settings::Config& cfg)>;
// Tells of a dropped recogniser that failed to close.
using CloseReporter = std::function<void(const base::Error& err)>;

class Holder {
 public:
  Holder(domain::settings::Config cfg, Opener open, CloseReporter report);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // The open recogniser, opening one when none is held. The opening runs to
  // its end even when ctx ends, so that the next request finds it.
  base::Result<std::shared_ptr<recognition::Recognizer>> GetEngine(const base::Context& ctx);
  void UpdateSettings(const std::map<std::string, std::string>& values);
  // Closes the held recogniser; its failure is the result.
  base::Result<void> Close();

  domain::settings::Config GetConfig() const;

 private:
  struct Held;

  mutable std::mutex mu_;
  domain::settings::Config cfg_;
  Opener open_;
  CloseReporter report_;
  // Shared with the runs that use it: the last one to let go closes a
  // recogniser that was dropped.
  std::shared_ptr<Held> engine_;
};

}  // namespace quorl::plugins::engines_ocr::backend::usecase::engines
