/*
 * Adapts the engine's ports to the interfaces of the transcription runs and keeps one open model
 * for all requests. GetRecognizer opens it under the lock and hands out a pointer that shares
 * ownership of the Held block, whose destructor closes the model once the last owner lets go.
 * UpdateSettings changes only the config, which the next opening reads.
 */
#include "engines-transcription/backend/usecase/model/holder.h"

#include <utility>

#include "engines-transcription/backend/domain/models/models.h"

namespace quorl::plugins::engines_transcription::backend::usecase::model {

namespace {

class RecordingOf final : public transcribe::Recording {
 public:
  explicit RecordingOf(std::unique_ptr<ports::Recording> r) : r_(std::move(r)) {}
  int64_t GetDuration() const override { return r_->GetDuration(); }
  base::Result<std::vector<transcribe::Stretch>> GetSegments(const base::Context& ctx, int64_t from_ms,
                                                             int limit) override {
    QUORL_ASSIGN_OR_RETURN(std::vector<domain::speech::Audio> audio, r_->GetSegments(ctx, from_ms, limit));
    // The samples stay the recording's: both views point into its list.
    std::vector<transcribe::Stretch> out;
    out.reserve(audio.size());
    for (const auto& a : audio) out.push_back(transcribe::Stretch{.Samples = a.Samples, .From = a.From, .To = a.To});
    return out;
  }
  void Close() override { r_->Close(); }

 private:
  std::unique_ptr<ports::Recording> r_;
};

class EngineModel final : public Model {
 public:
  explicit EngineModel(std::unique_ptr<ports::Recognizer> e) : e_(std::move(e)) {}
  base::Result<std::unique_ptr<transcribe::Recording>> Open(const base::Context& ctx, std::string bytes) override {
    QUORL_ASSIGN_OR_RETURN(std::unique_ptr<ports::Recording> r, e_->Open(ctx, std::move(bytes)));
    return std::unique_ptr<transcribe::Recording>(std::make_unique<RecordingOf>(std::move(r)));
  }
  base::Result<std::string> Transcribe(const base::Context& ctx, const transcribe::Stretch& s) override {
    return e_->Transcribe(ctx, domain::speech::Audio{.Samples = s.Samples, .From = s.From, .To = s.To});
  }
  void Close() override { e_->Close(); }

 private:
  std::unique_ptr<ports::Recognizer> e_;
};

}  // namespace

std::unique_ptr<Model> ModelOf(std::unique_ptr<ports::Recognizer> engine) {
  return std::make_unique<EngineModel>(std::move(engine));
}

struct Holder::Held {
  explicit Held(std::unique_ptr<Model> m) : model(std::move(m)) {}
  // Closing here ties it to the reference count, so no run has to call Close. The model must not
  // be null: an opener that reports success has to deliver one.
  ~Held() { model->Close(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  std::unique_ptr<Model> model;
};

Holder::Holder(engine::Config cfg, Opener open) : cfg_(std::move(cfg)), open_(std::move(open)) {}

Holder::~Holder() { (void)Close(); }

base::Result<std::shared_ptr<transcribe::Recognizer>> Holder::GetRecognizer(const base::Context& ctx) {
  // Held for the whole opening, so requests that arrive meanwhile wait and then find the model.
  // Settings pushes, GetConfig and Close wait as well.
  std::lock_guard lock(mu_);
  if (!model_) {
    // A failure returns before model_ is set, so the next request opens again.
    QUORL_ASSIGN_OR_RETURN(std::unique_ptr<Model> opened, open_(base::WithoutCancel(ctx), cfg_));
    model_ = std::make_shared<Held>(std::move(opened));
  }
  // Points to the model but counts as an owner of Held, which keeps the model open for the caller
  // even after Close has emptied model_.
  return std::shared_ptr<transcribe::Recognizer>(model_, model_->model.get());
}

void Holder::UpdateSettings(const std::map<std::string, std::string>& values) {
  auto it = values.find("model");
  if (it == values.end()) return;
  auto choice = domain::models::Find(it->second);
  // An unknown name leaves the earlier choice in place.
  if (!choice) return;
  std::lock_guard lock(mu_);
  // The held model stays in use; the choice is for the next opening.
  cfg_.Model = engine::ParakeetModel{.Name = std::string(choice->Name),
                                     .Repo = std::string(choice->Repo),
                                     .Encoder = "",
                                     .Decoder = "",
                                     .Joiner = "",
                                     .Tokens = ""};
}

base::Result<void> Holder::Close() {
  std::shared_ptr<Held> held;
  {
    std::lock_guard lock(mu_);
    // Only the pointer is moved under the lock. The local is destroyed after the inner block, so a
    // closing model does not block other callers, and a second Close finds nothing.
    held = std::move(model_);
  }
  // Closed here unless a run still holds it; then when that run lets go.
  return base::Ok();
}

engine::Config Holder::GetConfig() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

}  // namespace quorl::plugins::engines_transcription::backend::usecase::model
