// Model files that plugins name at run time by address and digest, fetched
// once through the dependency registry and shared by every plugin.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "core/kernel/domain/plugin/dependencies.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/port/plugincalls/plugincalls.h"

namespace quorl::core::kernel::usecase::modelfile {

using domain::plugin::DependencyRegistry;

// How a fetch that failed is tried again: in the background, after first,
// then after twice as long each time, at most after longest.
struct Backoff {
  std::chrono::nanoseconds first = std::chrono::seconds(30);
  std::chrono::nanoseconds longest = std::chrono::minutes(10);
};

class Fetch final : public port::plugincalls::ModelFiles {
 public:
  // registry gives the current registry (it may be replaced after start-up),
  // or none. health (none: no notices) and clock (none: the machine's)
  // outlive the use case.
  explicit Fetch(std::function<std::shared_ptr<DependencyRegistry>()> registry,
                 domain::plugin::HealthItems* health = nullptr, base::Clock* clock = nullptr, Backoff backoff = {});
  // Ends the retries under way.
  ~Fetch() override;

  // The local path of the file at address; digest may be empty or in either
  // case. A caller that gives up leaves the download running. A failed fetch
  // is the calling plugin's "download" notice (the plugins page shows that
  // its work waits for the file, and why) until the file is there. Once a
  // fetch of the file failed, it is tried again in the background, with
  // growing pauses, and callers meanwhile have the last failure at once
  // rather than waiting on the network (a search answers by words at once).
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view address, std::string_view digest) const override;

 private:
  // A file whose fetch failed: the last failure, the plugins that asked for
  // it, and the pause before the next try.
  struct Failed {
    base::Error last;
    std::set<std::string> plugins;
    std::chrono::nanoseconds pause{};
  };
  void Notice(const std::string& plugin, const std::string& file, const base::Error& err) const;
  void Retry(const domain::plugin::DependencyRequirement& requirement, const std::string& file) const;

  std::function<std::shared_ptr<DependencyRegistry>()> registry_;
  domain::plugin::HealthItems* health_;
  base::Clock* clock_;
  Backoff backoff_;
  mutable std::mutex mu_;
  mutable std::map<std::string, Failed> failed_;  // by requirement identity
  // The retries; last, so they end before what they use goes.
  mutable base::Threads retries_;
};

}  // namespace quorl::core::kernel::usecase::modelfile
