// Claude Code's models and their effort levels, asked of the program and
// kept in the SDK's keyed cache, with three well-known names when the
// program cannot answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents-claude/backend/domain/model/model.h"
#include "agents-claude/backend/usecase/ports/ports.h"
#include "plugin/sdk/cache/cache.h"

namespace quorl::plugins::agents_claude::backend::usecase::catalog {

class ModelLister {
 public:
  virtual ~ModelLister() = default;
  virtual base::Result<std::vector<model::Model>> ListModels(const base::Context& ctx,
                                                             const std::vector<std::string>& command,
                                                             const std::vector<std::string>& env) = 0;
};

class Catalog final : public ports::Reasoning {
 public:
  // Fresh for 10 minutes, each load within 30 seconds; options.async and
  // the rest as given (they override those two when set).
  static base::Result<std::unique_ptr<Catalog>> New(std::shared_ptr<ModelLister> lister,
                                                    std::function<void(const base::Error&)> report, bool async,
                                                    plugin::sdk::cache::Options options = {});

  // The cached list of the command (empty while a first load runs), or the
  // fallback when the key has nothing and its last load failed.
  base::Result<std::vector<model::Model>> Get(const base::Context& ctx, const std::vector<std::string>& command,
                                              const std::vector<std::string>& env);
  // As Get; "the program is not installed" for an empty program. Errors go
  // to report and answer the fallback.
  std::vector<model::Model> List(const base::Context& ctx, const std::string& program,
                                 const std::vector<std::string>& args, const std::vector<std::string>& env);
  std::string GetReasoning(std::string_view model, std::string_view level) const override;

 private:
  Catalog(std::shared_ptr<ModelLister> lister, std::function<void(const base::Error&)> report,
          plugin::sdk::cache::Options options);
  std::shared_ptr<ModelLister> lister_;  // shared with loads that outlive a Get
  std::function<void(const base::Error&)> report_;
  std::unique_ptr<plugin::sdk::cache::Cache<std::vector<model::Model>>> lists_;
};

}  // namespace quorl::plugins::agents_claude::backend::usecase::catalog
