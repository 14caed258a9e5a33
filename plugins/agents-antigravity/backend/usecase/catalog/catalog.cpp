/*
 * Answers what models a program offers, grouped into reasoning families, and turns a family and
 * level into a model id. List fetches the raw models from a cache keyed by program path, whose
 * loader asks the lister under a time limit, and folds the cached models again on each call.
 * ResolveModel works on top of List, so it can start a load too.
 */
#include "agents-antigravity/backend/usecase/catalog/catalog.h"

#include <thread>

#include "plugin/sdk/clock/clock.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::catalog {

namespace {

// The load limit is the catalog's own, on its clock; the cache's would run
// on the machine's.
plugin::sdk::cache::Options WithLimits(plugin::sdk::cache::Options options, bool async) {
  options.timeout = std::chrono::nanoseconds(0);
  options.failure_backoff = kFailureBackoff;
  options.async = async;
  return options;
}

// The listing under a context that ends when the clock has run kLoadTimeout.
base::Result<std::vector<model::Model>> ListWithin(const base::Context& ctx, base::Clock& clock, Lister& lister,
                                                   const std::string& program) {
  auto [limited, cancel] = base::WithCancelCause(ctx);
  const base::Timer limit = clock.After(kLoadTimeout);
  // The wait ends when the limit runs out or when limited ends, whichever comes first.
  std::thread watcher([limit, limited = limited, cancel = cancel] {
    if (limit.Wait(limited)) cancel(base::ErrDeadlineExceeded());
  });
  auto listed = lister.List(limited, std::vector<std::string>{program});
  // Must come before the join: after an early answer it ends the watcher's wait, which would
  // otherwise last until the clock reached the limit.
  cancel(base::ErrCanceled());
  watcher.join();
  return listed;
}

}  // namespace

// clock_ is declared before models_, so it is taken from options before they are moved into the
// cache.
Catalog::Catalog(std::shared_ptr<Lister> lister, bool async, plugin::sdk::cache::Options options)
    : lister_(std::move(lister)),
      clock_(options.clock != nullptr ? *options.clock : plugin::sdk::clock::System()),
      models_(std::make_unique<plugin::sdk::cache::Cache<std::vector<model::Model>>>(
          "models", WithLimits(std::move(options), async))) {}

std::vector<domain::reasoning::Family> Catalog::List(const base::Context& ctx, const std::string& program) {
  // Captures no this, since a background load can outlive the call; the clock is held by reference
  // and must live as long as the loads.
  auto loader = [lister = lister_, &clock = clock_, program](const base::Context& ctx) {
    return ListWithin(ctx, clock, *lister, program);
  };
  auto got = models_->Get(ctx, program, loader);
  // A failed load and a value not there yet both give an empty list, so callers cannot tell them
  // apart.
  if (!got || !*got) return {};
  return model::Fold(**got);
}

std::string Catalog::ResolveModel(const base::Context& ctx, const std::string& program, std::string_view model,
                                  std::string_view level) {
  if (model.empty() || model == "default") return std::string(model);
  return domain::reasoning::ResolveModel(List(ctx, program), model, level);
}

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::catalog
