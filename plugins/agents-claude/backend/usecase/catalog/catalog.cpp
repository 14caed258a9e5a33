/*
 * Answers which models a program offers and which effort level fits a model, from a cache filled
 * through a ModelLister. Get keys the cache by the command line and loads through the lister; List
 * wraps Get, reports errors and returns a list in every case. GetReasoning starts no load: it
 * reads what the cache holds at that moment, so its answer can change once a list arrives.
 */
#include "agents-claude/backend/usecase/catalog/catalog.h"

#include "plugin/agents/reasoning/reasoning.h"

namespace quorl::plugins::agents_claude::backend::usecase::catalog {

Catalog::Catalog(std::shared_ptr<ModelLister> lister, std::function<void(const base::Error&)> report,
                 plugin::sdk::cache::Options options)
    : lister_(std::move(lister)),
      report_(std::move(report)),
      lists_(std::make_unique<plugin::sdk::cache::Cache<std::vector<model::Model>>>("models", std::move(options))) {}

base::Result<std::unique_ptr<Catalog>> Catalog::New(std::shared_ptr<ModelLister> lister,
                                                    std::function<void(const base::Error&)> report, bool async,
                                                    plugin::sdk::cache::Options options) {
  if (!lister) return base::Fail(base::NewError("catalog: the model lister is required"));
  if (!report) return base::Fail(base::NewError("catalog: the report function is required"));
  // Zero or a negative span counts as unset, so neither limit can be turned off this way.
  if (options.ttl <= std::chrono::nanoseconds::zero()) options.ttl = std::chrono::minutes(10);
  if (options.timeout <= std::chrono::nanoseconds::zero()) options.timeout = std::chrono::seconds(30);
  options.async = async;
  return std::unique_ptr<Catalog>(new Catalog(std::move(lister), std::move(report), std::move(options)));
}

base::Result<std::vector<model::Model>> Catalog::Get(const base::Context& ctx, const std::vector<std::string>& command,
                                                     const std::vector<std::string>& env) {
  // The zero byte cannot occur inside a program argument, so {"a b"} and {"a", "b"} get different
  // keys. The environment is not part of the key: a list loaded under one is also served for
  // another.
  std::string key;
  for (size_t i = 0; i < command.size(); ++i) {
    if (i > 0) key.push_back('\0');
    key += command[i];
  }
  // Captured by value, since a background load can outlast the caller's arguments. It runs under
  // the context the cache hands it, not the caller's.
  auto loader = [lister = lister_, command, env](const base::Context& ctx) { return lister->ListModels(ctx, command, env); };
  QUORL_ASSIGN_OR_RETURN(auto got, lists_->Get(ctx, key, loader));
  if (got) return *got;
  if (lists_->HasFailed(key)) return model::GetFallback();
  return std::vector<model::Model>{};
}

std::vector<model::Model> Catalog::List(const base::Context& ctx, const std::string& program,
                                        const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // Starts as the error for an empty program, so the one check below covers it and the failures of
  // Get.
  base::Result<std::vector<model::Model>> got = base::Fail(base::NewError("the program is not installed"));
  if (!program.empty()) {
    std::vector<std::string> command{program};
    command.insert(command.end(), args.begin(), args.end());
    got = Get(ctx, command, env);
  }
  if (!got) {
    report_(got.error());
    return model::GetFallback();
  }
  return *got;
}

std::string Catalog::GetReasoning(std::string_view model_name, std::string_view level) const {
  const std::string wanted = model_name.empty() ? "default" : std::string(model_name);
  for (const auto& [key, list] : lists_->Values()) {
    for (const auto& m : list) {
      if (m.Value != wanted) continue;
      for (const auto& l : m.GetLevels()) {
        if (l.Name == level) return std::string(level);
      }
      // The first list with the model decides: with the levels low, xhigh and max, "high" gives an
      // empty answer although it is a known level.
      return {};
    }
  }
  return plugin::agents::reasoning::IsKnown(level) ? std::string(level) : std::string();
}

}  // namespace quorl::plugins::agents_claude::backend::usecase::catalog
