#include "core/kernel/container/host/plugins.h"

#include "core/kernel/internal/adapter/plugin/absent/absent.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace absent = internal::adapter::plugin::absent;

class AbsentPlugins final : public Plugins {
 public:
  explicit AbsentPlugins(bool safeMode)
      : runtime_(safeMode ? absent::Runtime::SafeMode() : absent::Runtime::NotInstalled()) {}

  base::Result<domain::plugin::Endpoint> Activate(const base::Context& ctx, const std::string& pluginID,
                                                  const domain::plugin::Holder& holder) override {
    return runtime_.EnsureActive(ctx, pluginID, holder);
  }
  void Release(const std::string&, const std::string&, const domain::plugin::Holder&) override {}
  base::Result<std::string> ResolveCapability(const std::string& capability) const override {
    QUORL_ASSIGN_OR_RETURN(auto plugin, runtime_.ResolveCapability(capability));
    return plugin.Manifest.ID;
  }
  std::vector<std::string> ListPlugins() const override { return {}; }
  bool IsPluginEnabled(const std::string&) const override { return false; }
  void SetSafeMode(bool) override {}
  void SetStorage(const std::string&, const std::string&) override {}
  void EmitEvent(std::string_view) override {}
  base::Result<void> StopPlugins(const base::Context&) override { return base::Ok(); }

 private:
  absent::Runtime runtime_;
};

}  // namespace

std::unique_ptr<Plugins> NewAbsentPlugins(bool safeMode) { return std::make_unique<AbsentPlugins>(safeMode); }

}  // namespace quorl::core::kernel::container::host
