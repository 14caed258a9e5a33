// Model files that plugins name at run time by address and digest, fetched
// once through the dependency registry and shared by every plugin.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/dependencies.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/port/plugincalls/plugincalls.h"

namespace quorl::core::kernel::usecase::modelfile {

using domain::plugin::DependencyRegistry;

class Fetch final : public port::plugincalls::ModelFiles {
 public:
  // registry gives the current registry (it may be replaced after start-up),
  // or none. health (none: no notices) outlives the use case.
  explicit Fetch(std::function<std::shared_ptr<DependencyRegistry>()> registry,
                 domain::plugin::HealthItems* health = nullptr)
      : registry_(std::move(registry)), health_(health) {}

  // The local path of the file at address; digest may be empty or in either
  // case. A caller that gives up leaves the download running. A failed fetch
  // is the calling plugin's "download" notice (the plugins page shows that
  // its work waits for the file, and why) until one of its fetches succeeds.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view address, std::string_view digest) const override;

 private:
  std::function<std::shared_ptr<DependencyRegistry>()> registry_;
  domain::plugin::HealthItems* health_;
};

}  // namespace quorl::core::kernel::usecase::modelfile
