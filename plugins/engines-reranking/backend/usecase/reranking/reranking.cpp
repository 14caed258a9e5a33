/*
 * Runs each scoring request through a fixed path: check its size, read the profile, take a counted
 * hold on the model, take a turn from the host's queue, score, then give both back. The loader
 * keeps its state under one mutex, while closing and opening models happen on a task thread,
 * outside that lock. Callers wait on the load's signal and then look at the state again. Faults of
 * the request itself become stop errors; most others are reported in detail and reach the host
 * only as try-next.
 */
#include "engines-reranking/backend/usecase/reranking/reranking.h"

#include <chrono>

#include "base/format.h"
#include "base/scope_exit.h"

namespace quorl::plugins::engines_reranking::backend::usecase::reranking {

namespace connection = plugin::sdk::connection;
namespace profile = domain::profile;

base::Error TryNext() {
  return connection::NewTryNextError(connection::Reason::kUnavailable, std::chrono::nanoseconds{0});
}

// ---- loader ----

Loader::Loader(ports::OpenScorer open, profile::Report report, LoaderHooks hooks)
    : open_(std::move(open)), report_(std::move(report)), hooks_(std::move(hooks)) {}

// Close returns once the load has fired its signal, which is before the thread ends, so the join
// is still needed: destroying a joinable std::thread terminates the program.
Loader::~Loader() {
  (void)Close();
  if (task_.joinable()) task_.join();
}

// Loops until the wanted model is the loaded one. A caller for b that finds a's load running waits
// for it, comes round, finds a loaded and only then starts its own load.
base::Result<Loader::Hold> Loader::Acquire(const base::Context& ctx, const profile::Profile& p) {
  const std::string key = profile::GetKey(p);
  for (;;) {
    std::shared_ptr<Load> load;
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::Fail(TryNext());
      if (loaded_ && loaded_->key == key) {
        // Counted under the same lock as the key check, so a switch cannot take the model away
        // between the two.
        ++loaded_->calls;
        return loaded_;
      }
      if (!loading_) loading_ = StartLoad(ctx, key, p);
      load = loading_;
    }
    // A caller that gives up leaves the load running for the next call.
    QUORL_RETURN_IF_ERROR(load->done.Wait(ctx));
    std::lock_guard lock(mu_);
    // Only a failure of the caller's own key ends the loop; another model's failed load says
    // nothing about this one.
    if (load->key == key && load->err) return base::Fail(TryNext());
  }
}

void Loader::Release(const Hold& model) {
  std::lock_guard lock(mu_);
  --model->calls;
  idle_.notify_all();
}

// Returns only if no new call can join the model: both users first move it out of loaded_, after
// which its count can only fall. Release wakes all waiters, and each checks its own model's count
// again.
void Loader::WaitIdle(const Hold& model) {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return model->calls == 0; });
}

void Loader::CloseModel(const Hold& model) {
  if (!model) return;
  WaitIdle(model);
  if (auto closed = model->scorer->Close(); !closed && report_) report_("close the model", closed.error());
}

// On the load's task: the replaced model closes once its calls have ended.
void Loader::CloseReplaced(const Hold& model) {
  if (!model) return;
  bool busy = false;
  {
    // The count is sampled just for the hook; WaitIdle checks it again under the lock.
    std::lock_guard lock(mu_);
    busy = model->calls > 0;
  }
  if (busy && hooks_.SwitchWaits) hooks_.SwitchWaits();
  CloseModel(model);
}

// Called with mu_ held.
std::shared_ptr<Loader::Load> Loader::StartLoad(const base::Context& ctx, const std::string& key,
                                                const profile::Profile& p) {
  auto load = std::make_shared<Load>();
  load->key = key;
  Hold replaced = std::move(loaded_);
  loaded_.reset();
  // The load outlives the caller who started it: it keeps the caller's
  // values, not its end.
  auto [load_ctx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  // Close reaches the running load through this, so it always belongs to the latest one.
  stop_ = cancel;
  // The previous task fired its signal already; only its tail may still run.
  if (task_.joinable()) task_.join();
  // The profile is captured by copy, because the caller that started the load may give up and
  // return before open_ runs.
  task_ = std::thread([this, load, replaced, p, load_ctx = load_ctx, cancel = cancel]() mutable {
    // The old model closes before the new one opens, so two are never open together.
    CloseReplaced(replaced);
    replaced.reset();
    auto opened = open_(load_ctx, p);
    if (!opened && report_) report_(p.id, opened.error());
    {
      // The outcome, the cleared loading_ and the signal change under one lock: a woken waiter
      // finds either the model or the error, never a finished load still marked as running.
      std::lock_guard lock(mu_);
      if (opened) {
        auto model = std::make_shared<Model>();
        model->key = load->key;
        model->scorer = std::move(*opened);
        loaded_ = std::move(model);
      } else {
        load->err = opened.error();
      }
      loading_.reset();
      load->done.Fire();
    }
    cancel();
  });
  return load;
}

// Setting closed_ first keeps Acquire from starting another load. A load that opened its model in
// spite of the cancel has stored it in loaded_ by the time its signal fires, so it is closed here
// too. A later Close finds no model and succeeds.
base::Result<void> Loader::Close() {
  std::shared_ptr<Load> running;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (stop_) stop_();
    running = loading_;
  }
  if (running) (void)running->done.Wait(base::Context::Background());
  Hold model;
  {
    std::lock_guard lock(mu_);
    model = std::move(loaded_);
    loaded_.reset();
  }
  if (!model) return base::Ok();
  WaitIdle(model);
  return model->scorer->Close();
}

// ---- use case ----

Reranking::Reranking(std::unique_ptr<ports::ProfileSource> source, ports::OpenScorer open,
                     plugin::sdk::host::InferenceQueue queue, profile::Report report, LoaderHooks hooks)
    : source_(std::move(source)),
      queue_(std::move(queue)),
      report_(report),
      models_(std::move(open), report, std::move(hooks)) {}

base::Result<std::unique_ptr<Reranking>> Reranking::New(std::unique_ptr<ports::ProfileSource> source,
                                                        ports::OpenScorer open,
                                                        plugin::sdk::host::InferenceQueue queue,
                                                        profile::Report report, LoaderHooks hooks) {
  if (!source || !open) return base::Fail(base::NewError("reranking: a profile source and a scorer opener are needed"));
  // Reports are dropped here; only an error of the whole load fails the construction. The profiles
  // are not kept, as each call loads them again.
  auto loaded = source->Load([](const std::string&, const base::Error&) {});
  if (loaded.Err) return base::Fail(loaded.Err);
  return std::unique_ptr<Reranking>(
      new Reranking(std::move(source), std::move(open), std::move(queue), std::move(report), std::move(hooks)));
}

base::Result<profile::Profiles> Reranking::LoadProfiles() const {
  auto loaded = source_->Load(report_);
  if (loaded.Err) {
    if (report_) report_("profiles", loaded.Err);
    return base::Fail(TryNext());
  }
  return std::move(loaded.Value);
}

base::Result<profile::Profile> Reranking::GetProfile(const std::string& name) const {
  QUORL_ASSIGN_OR_RETURN(profile::Profiles profiles, LoadProfiles());
  auto p = profiles.GetLocal(name);
  // Only an unknown model is the request's fault and stops the host; any other error passes
  // through unchanged.
  if (!p && base::Is(p.error(), profile::ErrNoProfile())) {
    if (report_) report_(name, p.error());
    return base::Fail(connection::NewStopError(connection::Reason::kInvalidRequest));
  }
  return p;
}

base::Result<std::vector<float>> Reranking::Rerank(const base::Context& ctx, const std::string& query,
                                                   const std::vector<std::string>& documents,
                                                   const connection::Call& call) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (documents.empty()) return std::vector<float>{};
  if (documents.size() > kMaxDocuments) {
    return base::Fail(connection::NewStopError(connection::Reason::kInvalidRequest));
  }
  for (const auto& d : documents) {
    // Query and document count together: with a 1-byte query, a document of 1,048,575 bytes still
    // fits.
    if (query.size() + d.size() > kMaxPairBytes) {
      return base::Fail(connection::NewStopError(connection::Reason::kInvalidRequest));
    }
  }
  std::string name;
  if (call.Options) {
    if (auto m = call.Options->find("model"); m != call.Options->end()) name = m->second;
  }
  QUORL_ASSIGN_OR_RETURN(profile::Profile p, GetProfile(name));
  // The model comes before the turn, so a slow load or switch does not occupy the queue.
  QUORL_ASSIGN_OR_RETURN(Loader::Hold model, models_.Acquire(ctx, p));
  // Every return below must lower the count, or a later switch or Close would wait forever.
  const base::ScopeExit held([this, &model] { models_.Release(model); });

  QUORL_ASSIGN_OR_RETURN(
      auto turn, queue_.Acquire(ctx, {.IsUserStarted = call.Priority == connection::Priority::kInteractive}));
  auto scored = model->scorer->ScorePairs(ctx, query, documents);
  // A wrong count would pair scores with the wrong documents, so it is treated as a failed run.
  if (scored && scored->size() != documents.size()) {
    scored = base::Fail(base::Errorf("the model answered %d scores for %d documents",
                                     static_cast<int64_t>(scored->size()), static_cast<int64_t>(documents.size())));
  }
  base::Result<std::vector<float>> result = std::move(scored);
  if (!result) {
    // A cancelled caller gets its own context's error, and nothing is reported.
    if (ctx.Done()) {
      result = base::Fail(ctx.Err());
    } else {
      if (report_) report_(p.id, result.error());
      result = base::Fail(TryNext());
    }
  }
  // Released by hand to see the error: a failed release discards good scores, and after a failed
  // run it is joined behind the first error.
  if (auto released = turn->Release(); !released) {
    return base::Fail(result ? released.error() : base::Join({result.error(), released.error()}));
  }
  return result;
}

base::Result<connection::ListedOptions> Reranking::ListModels(const base::Context& ctx, const connection::Call&,
                                                              const connection::OptionsQuery&) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  QUORL_ASSIGN_OR_RETURN(profile::Profiles profiles, LoadProfiles());
  connection::ListedOptions out;
  for (const auto& p : profiles.GetCurated()) {
    out.Options.push_back({.Value = p.id, .Title = profile::GetOptionTitle(p), .Group = ""});
  }
  return out;
}

base::Result<std::vector<connection::DetectedConnection>> Reranking::DetectConnections(const base::Context& ctx,
                                                                                        const connection::Call&) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  // A fixed answer: neither the call nor the profiles are looked at.
  return std::vector<connection::DetectedConnection>{{.Name = kDetectedName, .Fields = {}, .Path = ""}};
}

base::Result<void> Reranking::Close() { return models_.Close(); }

}  // namespace quorl::plugins::engines_reranking::backend::usecase::reranking
