/*
 * Keeps one opened models adapter and one fetched embedding profile, and shares both among
 * concurrent callers. GetProfile opens the models first, then returns the kept profile, joins the
 * fetch in flight or starts one. The fetch runs on its own task and publishes its result under mu_
 * before it fires the signal. Reset detaches that fetch, so a late result cannot become the kept
 * profile.
 */
#include "engines-embeddings/backend/usecase/serving/connection.h"

#include <chrono>

#include "base/format.h"
#include "engines-embeddings/backend/usecase/serving/server.h"

namespace quorl::plugins::engines_embeddings::backend::usecase::serving {
namespace {

constexpr auto kProfileFetchLimit = std::chrono::seconds(60);

bool IsContextEnd(const base::Error& err) {
  return base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded());
}

}  // namespace

QUORL_DEFINE_ERROR(ErrNoModelAPI, kFailedPrecondition, "the model API of the host is not available")

base::Error ReadConnectionError(const base::Error& err) {
  if (IsContextEnd(err)) return err;
  if (const auto* c = base::As<ports::ConnectionError>(err)) {
    return Precondition(base::MakeError<ports::ConnectionError>(c->Err()));
  }
  return err;
}

// Cancels before closing, so that Close need not sit out the 60-second limit. Reset has released
// mu_ by then; the fetch task needs that lock to finish.
ConnectionSource::~ConnectionSource() {
  Reset();
  tasks_.Close();
}

void ConnectionSource::Reset() {
  std::lock_guard lock(mu_);
  if (fetch_) {
    fetch_->cancel();
    fetch_ = nullptr;
  }
  profile_.reset();
}

// The lock is held across the open, so concurrent callers cannot open twice. models_ is not
// replaced once set, so the raw pointer lasts as long as this object.
base::Result<ports::Models*> ConnectionSource::GetModels() {
  std::lock_guard lock(mu_);
  if (models_) return models_.get();
  if (!open_) return base::Fail(ErrNoModelAPI());
  auto opened = open_();
  if (!opened) return base::Fail(opened.error());
  models_ = std::move(*opened);
  return models_.get();
}

std::shared_ptr<ConnectionSource::Fetch> ConnectionSource::StartFetchLocked(ports::Models* models) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kProfileFetchLimit);
  auto fetch = std::make_shared<Fetch>();
  fetch->cancel = cancel;
  fetch_ = fetch;
  const bool started = tasks_.Go([this, fetch, models, ctx = ctx, cancel = cancel](const base::Context&) {
    auto got = models->GetEmbeddingProfile(ctx);
    {
      std::lock_guard lock(mu_);
      if (got) {
        fetch->profile = *got;
      } else {
        fetch->err = got.error();
      }
      // A reset or a newer fetch makes these differ; the profile then reaches this fetch's waiters
      // but is not kept. A failure is not kept either, so the next call fetches again.
      if (fetch_ == fetch) {
        fetch_ = nullptr;
        if (got) profile_ = *got;
      }
      fetch->finished.Fire();
    }
    cancel();
  });
  // No task will complete this fetch, so it is finished here; otherwise its waiters would block
  // until their own contexts end.
  if (!started) {
    fetch_ = nullptr;
    fetch->err = base::ErrCanceled();
    fetch->finished.Fire();
  }
  return fetch;
}

base::Result<ConnectionSource::Got> ConnectionSource::GetProfile(const base::Context& ctx) {
  auto models = GetModels();
  if (!models) return base::Fail(Precondition(models.error()));
  std::shared_ptr<Fetch> fetch;
  {
    std::lock_guard lock(mu_);
    if (profile_) return Got{*models, *profile_};
    fetch = fetch_ ? fetch_ : StartFetchLocked(*models);
  }
  if (auto w = fetch->finished.Wait(ctx); !w) return base::Fail(w.error());
  if (fetch->err) return base::Fail(ReadConnectionError(fetch->err));
  return Got{*models, fetch->profile};
}

}  // namespace quorl::plugins::engines_embeddings::backend::usecase::serving
