#include "agents-antigravity/backend/usecase/catalog/catalog.h"

namespace quorl::agents_antigravity::backend::usecase::catalog {

namespace {
plugin::sdk::cache::Options WithLimits(plugin::sdk::cache::Options options, bool async) {
  options.timeout = kLoadTimeout;
  options.failure_backoff = kFailureBackoff;
  options.async = async;
  return options;
}
}  // namespace

Catalog::Catalog(std::shared_ptr<Lister> lister, bool async, plugin::sdk::cache::Options options)
    : lister_(std::move(lister)),
      models_(std::make_unique<plugin::sdk::cache::Cache<std::vector<model::Model>>>(
          "models", WithLimits(std::move(options), async))) {}

std::vector<domain::reasoning::Family> Catalog::List(const base::Context& ctx, const std::string& program) {
  auto loader = [lister = lister_, program](const base::Context& ctx) {
    return lister->List(ctx, std::vector<std::string>{program});
  };
  auto got = models_->Get(ctx, program, loader);
  if (!got || !*got) return {};
  return model::Fold(**got);
}

std::string Catalog::ResolveModel(const base::Context& ctx, const std::string& program, std::string_view model,
                                  std::string_view level) {
  if (model.empty() || model == "default") return std::string(model);
  return domain::reasoning::ResolveModel(List(ctx, program), model, level);
}

}  // namespace quorl::agents_antigravity::backend::usecase::catalog
