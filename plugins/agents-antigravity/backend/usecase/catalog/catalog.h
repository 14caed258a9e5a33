// The Antigravity program's models, asked of the program once per program
// path and kept in the SDK's keyed cache; answered as reasoning families.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agents-antigravity/backend/domain/model/model.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/cache/cache.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::catalog {

class Lister {
 public:
  virtual ~Lister() = default;
  // command: the program path, then any extra arguments.
  virtual base::Result<std::vector<model::Model>> List(const base::Context& ctx,
                                                       const std::vector<std::string>& command) = 0;
};

inline constexpr auto kLoadTimeout = std::chrono::seconds(15);
inline constexpr auto kFailureBackoff = std::chrono::seconds(30);

class Catalog {
 public:
  // Each load within 15 s; a failed program is not asked again for 30 s.
  // options gives the folder, the clock (both limits run on it) and the
  // error handler.
  Catalog(std::shared_ptr<Lister> lister, bool async, plugin::sdk::cache::Options options = {});

  // The program's families; none while a first background load runs or
  // when the listing failed.
  std::vector<domain::reasoning::Family> List(const base::Context& ctx, const std::string& program);
  // The model id to pass to the program; "" and "default" unchanged,
  // without listing.
  std::string ResolveModel(const base::Context& ctx, const std::string& program, std::string_view model,
                           std::string_view level);

 private:
  std::shared_ptr<Lister> lister_;  // shared with loads that outlive a List
  base::Clock& clock_;
  std::unique_ptr<plugin::sdk::cache::Cache<std::vector<model::Model>>> models_;
};

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::catalog
