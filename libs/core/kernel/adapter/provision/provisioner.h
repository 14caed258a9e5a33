// Provisioners make a plugin dependency available and say where it is. The
// file provisioner finds it on the machine, else in its dependency folder
// (by the ready marker), else downloads it; the placeholder provisioner
// answers every dependency with an empty file and downloads nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/provision/discovery.h"
#include "core/kernel/adapter/provision/download.h"
#include "core/kernel/adapter/provision/http_client.h"
#include "core/kernel/adapter/provision/names.h"
#include "core/kernel/domain/plugin/dependencies.h"

namespace quorl::core::kernel::adapter::provision {

using domain::plugin::DependencyReport;
using domain::plugin::DependencyResolution;
using domain::plugin::DependencyState;
using domain::plugin::DependencyStatus;

class DependencyProvisioner {
 public:
  virtual ~DependencyProvisioner() = default;
  virtual bool CanProvision(const DependencyRequirement& requirement) = 0;
  // report may be empty.
  virtual base::Result<ResolvedDependency> Provision(const base::Context& ctx, const DependencyRequirement& requirement,
                                                     const DependencyReport& report) = 0;
  // Where it is or would be; never downloads, locks or writes.
  virtual base::Result<DependencyResolution> Resolve(const DependencyRequirement& requirement) = 0;
};

struct Config {
  // The models folder; empty: there is none yet.
  std::string dir;
  bool offline = false;
  std::shared_ptr<HttpClient> client;  // empty: a curl client
  std::optional<Discovery> discovery;  // empty: the system's
  Backoff backoff;                     // attempts 0: 6 tries from 50 ms
  base::Clock* clock = nullptr;        // paces progress reports; empty: the machine's
  // Read for search patterns and the system folders; null: the process
  // environment. It must outlive the provisioner.
  const Environment* env = nullptr;
  Platform platform;
  // The largest download or archive member accepted.
  int64_t max_bytes = int64_t{32} << 30;
  // Whom a download that nothing verifies may reach.
  HostPolicy unpinned_hosts = HostPolicy::kPublicOnly;
  // The model hub the user named in place of the public one (HF_ENDPOINT);
  // an address below it is reached wherever the hub lies, as the user chose.
  std::string hub;
};

class FileProvisioner final : public DependencyProvisioner {
 public:
  explicit FileProvisioner(Config config);

  bool CanProvision(const DependencyRequirement& requirement) override;
  base::Result<ResolvedDependency> Provision(const base::Context& ctx, const DependencyRequirement& requirement,
                                             const DependencyReport& report) override;
  base::Result<DependencyResolution> Resolve(const DependencyRequirement& requirement) override;

  // The dependency folder of the requirement.
  base::Result<std::string> GetDir(const DependencyRequirement& requirement) const;
  const Config& config() const { return cfg_; }

 private:
  std::optional<std::string> FindOnMachine(const DependencyRequirement& requirement) const;
  std::optional<ResolvedDependency> GetCachedFile(const std::string& folder, const std::string& checksum,
                                                  const DependencyRequirement& requirement) const;
  base::Result<ResolvedDependency> Store(const base::Context& ctx, const std::string& folder,
                                         const DependencyReport& report, const DependencyRequirement& requirement,
                                         const DependencySource& source);
  base::Result<std::pair<std::string, std::string>> Fetch(const base::Context& ctx, const std::string& folder,
                                                          const DependencyReport& report,
                                                          const DependencyRequirement& requirement,
                                                          const DependencySource& source);
  base::Result<ResolvedDependency> StoreModelFile(const base::Context& ctx, const std::string& folder,
                                                  const std::string& name, const std::string& digest,
                                                  const DependencyRequirement& requirement);

  Config cfg_;
};

class PlaceholderProvisioner final : public DependencyProvisioner {
 public:
  PlaceholderProvisioner(std::string dir, Discovery discovery, Platform platform = {});

  bool CanProvision(const DependencyRequirement&) override { return true; }
  base::Result<ResolvedDependency> Provision(const base::Context& ctx, const DependencyRequirement& requirement,
                                             const DependencyReport& report) override;
  base::Result<DependencyResolution> Resolve(const DependencyRequirement& requirement) override;

 private:
  std::string dir_;
  Discovery discovery_;
  Platform platform_;
};

}  // namespace quorl::core::kernel::adapter::provision
