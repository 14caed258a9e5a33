/*
 * Opens one recogniser on demand and shares it with its users, replacing it when its settings
 * change. The engine sits in a counted wrapper whose destructor closes it, so dropping the
 * holder's reference leaves it open for those who still use it. One mutex guards the configuration
 * and the current engine.
 */
#include "engines-ocr/backend/usecase/engines/holder.h"

#include <utility>

namespace quorl::plugins::engines_ocr::backend::usecase::engines {

struct Holder::Held {
  Held(std::unique_ptr<Engine> e, CloseReporter r) : engine(std::move(e)), report(std::move(r)) {}
  ~Held() {
    if (closed) return;
    if (auto done = engine->Close(); !done && report) report(done.error());
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  std::unique_ptr<Engine> engine;
  CloseReporter report;
  bool closed = false;
};

Holder::Holder(domain::settings::Config cfg, Opener open, CloseReporter report)
    : cfg_(std::move(cfg)), open_(std::move(open)), report_(std::move(report)) {}

Holder::~Holder() { (void)Close(); }

base::Result<std::shared_ptr<recognition::Recognizer>> Holder::GetEngine(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (!engine_) {
    QUORL_ASSIGN_OR_RETURN(std::unique_ptr<Engine> opened, open_(base::WithoutCancel(ctx), cfg_));
    engine_ = std::make_shared<Held>(std::move(opened), report_);
  }
  // Points at the engine but shares the count of Held, so the last user's release runs ~Held.
  return std::shared_ptr<recognition::Recognizer>(engine_, engine_->engine.get());
}

void Holder::UpdateSettings(const std::map<std::string, std::string>& values) {
  // Declared outside the lock's scope, so a close that happens here runs after mu_ is released.
  std::shared_ptr<Held> dropped;
  {
    std::lock_guard lock(mu_);
    auto next = domain::settings::ParseRecognizerSettings(values, cfg_.Recognize);
    if (next == cfg_.Recognize) return;
    cfg_.Recognize = std::move(next);
    dropped = std::move(engine_);
  }
  // Closed here when no run holds it, else when the last run lets go.
}

base::Result<void> Holder::Close() {
  std::lock_guard lock(mu_);
  if (!engine_) return {};
  std::shared_ptr<Held> held = std::move(engine_);
  // Keeps ~Held from closing the engine a second time.
  held->closed = true;
  return held->engine->Close();
}

domain::settings::Config Holder::GetConfig() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

}  // namespace quorl::plugins::engines_ocr::backend::usecase::engines
