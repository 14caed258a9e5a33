// The plugin's speech model: opened at the first request and handed to
// every later one, kept open until the plugin stops. A settings push that
// chooses another model takes effect at the next opening only, so a
// transcription never changes model in its middle.
//
// A run holds the model it got until it ends; closing the holder lets go
// of it, and the last holder closes it, never under a run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "engines-transcription/backend/internal/adapter/engine/engine.h"
#include "engines-transcription/backend/ports/ports.h"
#include "engines-transcription/backend/usecase/transcribe/transcribe.h"

namespace quorl::plugins::engines_transcription::backend::usecase::model {

namespace engine = internal::adapter::engine;

// An open speech model as the runs use it.
class Model : public transcribe::Recognizer {
 public:
  virtual void Close() = 0;
};

// The speech engine as a model of the holder.
std::unique_ptr<Model> ModelOf(std::unique_ptr<ports::Recognizer> engine);

using Opener = std::function<base::Result<std::unique_ptr<Model>>(const base::Context& ctx, const engine::Config& cfg)>;

class Holder {
 public:
  Holder(engine::Config cfg, Opener open);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // The open model, opening one when none is held. The opening runs to its
  // end even when ctx ends, so that the next request finds it.
  base::Result<std::shared_ptr<transcribe::Recognizer>> GetRecognizer(const base::Context& ctx);
  // "model" naming an entry of the model table chooses it for the next
  // opening; any other value, or none, changes nothing.
  void UpdateSettings(const std::map<std::string, std::string>& values);
  // Lets go of the held model; it closes once no run holds it.
  base::Result<void> Close();

  engine::Config GetConfig() const;

 private:
  struct Held;

  mutable std::mutex mu_;
  engine::Config cfg_;
  Opener open_;
  // Shared with the runs that use it: the last one to let go closes it.
  std::shared_ptr<Held> model_;
};

}  // namespace quorl::plugins::engines_transcription::backend::usecase::model
