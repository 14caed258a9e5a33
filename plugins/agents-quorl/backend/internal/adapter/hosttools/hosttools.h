// The assistant's road to tools: the host's listing of every plugin's tools
// and one call of a tool, with every failure turned into a text the model
// reads ("error: ...").
#pragma once

#include <memory>

#include "agents-quorl/backend/usecase/ports/ports.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_quorl::backend::internal::adapter::hosttools {

namespace conversation = domain::conversation;

// The schema of a tool that declares none.
inline constexpr char kDefaultSchema[] = R"({"type":"object","properties":{}})";

class Tools final : public usecase::ports::Tools {
 public:
  explicit Tools(std::unique_ptr<plugin::sdk::tools::Client> client) : client_(std::move(client)) {}
  base::Result<std::vector<conversation::Tool>> ListTools(const base::Context& ctx) override;
  conversation::ToolResult CallTool(const base::Context& ctx, std::string_view name, std::string_view arguments,
                                    const conversation::Scope& scope) override;

 private:
  std::unique_ptr<plugin::sdk::tools::Client> client_;
};

}  // namespace quorl::plugins::agents_quorl::backend::internal::adapter::hosttools
