// Plugin dependencies as the plugin host sees them: where a dependency lies,
// how far its provisioning has come, and the registry that provides them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "plugin/catalog/manifest/records/records.h"

namespace quorl::core::kernel::domain::plugin {

using DependencyRequirement = quorl::plugin::catalog::manifest::records::DependencyRequirement;

// Where a dependency lies (or would lie, while it is missing).
struct ResolvedDependency {
  std::string ID;
  std::string RootPath;     // the folder that holds the file
  std::string PrimaryPath;  // the file
  // One entry: the dependency's variable name mapped to PrimaryPath.
  std::map<std::string, std::string> EnvVars;
  std::map<std::string, std::string> Metadata;  // the requirement's, passed through

  friend bool operator==(const ResolvedDependency&, const ResolvedDependency&) = default;
};

// kNone is a status that names no state yet; the registry reports it as
// provisioning.
enum class DependencyState : int {
  kNone = 0,
  kProvisioning,
  kReady,
  kMissing,
  kFailed,
};

// "provisioning", "ready", "missing", "failed"; empty for kNone.
std::string_view DependencyStateName(DependencyState state);

// One progress report of a provisioning.
struct DependencyStatus {
  std::string ID;
  DependencyState State = DependencyState::kNone;
  int64_t BytesDownloaded = 0;
  int64_t BytesTotal = 0;      // not positive when unknown
  double ProgressPercent = 0;  // 0 to 100
  std::string Message;
  std::string Error;                           // the failure's text, with kFailed
  std::optional<ResolvedDependency> Resolved;  // only with kReady

  friend bool operator==(const DependencyStatus&, const DependencyStatus&) = default;
};

// What a person reads of a dependency being downloaded: a model hub's model
// and file ("multilingual-e5-small (model_quantized.onnx)"), else the file
// its address names, else its id.
std::string DependencyName(const DependencyRequirement& requirement);

// A report function; callers may pass an empty one.
using DependencyReport = std::function<void(const DependencyStatus&)>;
using DependencyObserver = std::function<void(const DependencyRequirement&, const DependencyStatus&)>;

// Where a dependency is, and whether it is there yet.
struct DependencyResolution {
  ResolvedDependency Resolved;
  DependencyState State = DependencyState::kMissing;  // kReady or kMissing

  friend bool operator==(const DependencyResolution&, const DependencyResolution&) = default;
};

// The plugin host's access to dependency provisioning.
class DependencyRegistry {
 public:
  virtual ~DependencyRegistry() = default;

  // Whether some provisioner serves the requirement.
  virtual bool CanProvision(const DependencyRequirement& requirement) = 0;
  // Cancels the running provisioning of the requirement; true when this call
  // cancelled it.
  virtual bool Cancel(const DependencyRequirement& requirement) = 0;
  // Makes the dependency available; report (may be empty) gets the progress.
  virtual base::Result<ResolvedDependency> Provision(const base::Context& ctx, const DependencyRequirement& requirement,
                                                     DependencyReport report) = 0;
  // Where the dependency is or would be, without downloading, locking or
  // writing anything.
  virtual base::Result<DependencyResolution> Resolve(const DependencyRequirement& requirement) = 0;
  // Replaces the function that sees every status of every provisioning,
  // and returns once no call of the one it replaced runs any more: its
  // owner may then go. Not to be called from within the observer.
  virtual void SetObserver(DependencyObserver observer) = 0;
};

}  // namespace quorl::core::kernel::domain::plugin
