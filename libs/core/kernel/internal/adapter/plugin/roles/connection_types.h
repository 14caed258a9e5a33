// The connection types and operation titles that enabled provider plugins
// declare in their manifests, in plugin order. Never an error: a disabled or
// unknown plugin, a malformed type id and safe mode all give empty answers.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/port/provider/connection_types.h"
#include "core/kernel/port/provider/provider.h"

namespace quorl::core::kernel::internal::adapter::plugin::roles {

class ConnectionTypes final : public port::provider::OperationTitles, public port::provider::DeclaredTypes {
 public:
  explicit ConnectionTypes(const lifecycle::Registry* host) : host_(host) {}

  // One per declared type of each enabled plugin, in declared order.
  std::vector<domain::connection::Type> ListTypes() override;
  // Each operation name once: the first plugin (by id) to declare it wins.
  std::vector<quorl::plugin::catalog::manifest::Operation> ListOperationTitles() override;
  // By "<plugin id>/<type id>"; none unless the plugin is enabled.
  std::optional<domain::connection::Type> GetType(std::string_view typeID) override;

 private:
  const lifecycle::Registry* host_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::roles
