// The dependency registry: routes each requirement to the first provisioner
// that serves it, and runs each provisioning as one flight shared by every
// caller of the same requirement. A flight is detached from its callers'
// cancellation: it ends by finishing or by Cancel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/threads.h"
#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "core/kernel/adapter/provision/provisioner.h"
#include "core/kernel/domain/plugin/dependencies.h"

namespace quorl::core::kernel::adapter::provision {

using domain::plugin::DependencyObserver;

// "no provisioner for the dependency"
const base::Error& ErrNoProvisioner();

// One provisioning at a time per key; late callers join the running one.
// Each flight runs on a thread the group owns.
class FlightGroup {
 public:
  using Work = std::function<base::Result<ResolvedDependency>(const base::Context&, const DependencyReport&)>;

  // Joins the flight of key or starts it, and waits for its result or for
  // ctx to end (the flight goes on).
  base::Result<ResolvedDependency> Do(const std::string& key, const base::Context& ctx, DependencyReport report,
                                      Work work);
  // True when this call cancelled a running flight.
  bool Cancel(const std::string& key);
  void CancelAll();

 private:
  struct Subscriber {
    std::mutex mu;
    DependencyReport deliver;
  };
  struct Flight {
    base::CancelFunc cancel;
    bool canceled = false;
    base::Signal completion;
    std::map<uint64_t, std::shared_ptr<Subscriber>> subscribers;
    uint64_t next = 0;
    std::optional<DependencyStatus> last;
    base::Result<ResolvedDependency> result;
  };
  struct State {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Flight>> flights;
  };

  static void Execute(std::shared_ptr<State> state, std::string key, base::Context ctx, std::shared_ptr<Flight> flight,
                      Work work);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  // Last: a group let go cancels its flights and waits for them.
  base::Threads threads_;
};

class Registry final : public domain::plugin::DependencyRegistry {
 public:
  explicit Registry(std::vector<std::shared_ptr<DependencyProvisioner>> provisioners, Platform platform = {});

  void Add(std::shared_ptr<DependencyProvisioner> provisioner);
  bool CanProvision(const DependencyRequirement& requirement) override;
  bool Cancel(const DependencyRequirement& requirement) override;
  void CancelAll();
  base::Result<ResolvedDependency> Provision(const base::Context& ctx, const DependencyRequirement& requirement,
                                             DependencyReport report) override;
  base::Result<DependencyResolution> Resolve(const DependencyRequirement& requirement) override;
  void SetObserver(DependencyObserver observer) override;
  void Observe(const DependencyRequirement& requirement, const DependencyStatus& status);

 private:
  // What a flight needs of the registry, which its flights hold; a registry
  // let go cancels its flights and waits for them.
  struct Shared {
    std::mutex mu;
    std::vector<std::shared_ptr<DependencyProvisioner>> provisioners;
    DependencyObserver observer;
    // The observer's calls under way, and their end.
    int observing = 0;
    std::condition_variable observed;
  };

  std::shared_ptr<DependencyProvisioner> Route(const DependencyRequirement& requirement);
  base::Error NoProvisioner(const DependencyRequirement& requirement) const;
  static void Notify(Shared& shared, const DependencyRequirement& requirement, const DependencyStatus& status);
  static base::Result<ResolvedDependency> Run(const base::Context& ctx, const std::shared_ptr<Shared>& shared,
                                              const std::shared_ptr<DependencyProvisioner>& provisioner,
                                              const DependencyRequirement& requirement, const DependencyReport& report);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  Platform platform_;
  FlightGroup flights_;
};

// The registry the program runs with: one placeholder provisioner when
// QUORL_TEST_MOCK_ML asks for it, else one file provisioner over the models
// folder (QUORL_MODELS_DIR, else given_dir), offline when QUORL_OFFLINE says
// so, paced by clock. env must outlive the registry.
std::shared_ptr<Registry> NewDependencyRegistry(const std::string& given_dir, base::Clock* clock,
                                                const Environment& env = ProcessEnvironment());
// A passing environment would be gone before the registry reads it.
std::shared_ptr<Registry> NewDependencyRegistry(const std::string& given_dir, base::Clock* clock,
                                                const Environment&& env) = delete;

}  // namespace quorl::core::kernel::adapter::provision
