/*
 * Adapts the host's dependency client to the ModelFiles interface, so that preparing a model
 * fetches its files through the host.
 */
#include "plugin/engines/modelfiles/modelfiles.h"

#include <string>
#include <utility>

#include "plugin/sdk/host/dependency.h"

namespace quorl::plugin::engines::modelfiles {

namespace {

namespace host = sdk::host;

class HostModelFiles final : public shared::onnx::ModelFiles {
 public:
  explicit HostModelFiles(host::Hosts hosts) : hosts_(std::move(hosts)) {}
  base::Result<std::string> Fetch(const base::Context& ctx, const std::string& address,
                                  const std::string& sha256) const override {
    // A client kept as a member would stay with the endpoint it was made for. When none can be
    // had, its error is returned and nothing is fetched.
    QUORL_ASSIGN_OR_RETURN(host::DependencyClient dependencies, hosts_.Dependencies());
    return dependencies.FetchModelFile(ctx, address, sha256);
  }

 private:
  host::Hosts hosts_;
};

}  // namespace

std::unique_ptr<const shared::onnx::ModelFiles> NewHostModelFiles(sdk::host::Hosts hosts) {
  return std::make_unique<HostModelFiles>(std::move(hosts));
}

}  // namespace quorl::plugin::engines::modelfiles
