// What the assistant's use cases need of the host: a model chat, the
// connections that serve it with their models, and the host's tools.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "agents-quorl/backend/domain/conversation/conversation.h"
#include "base/context.h"
#include "base/result.h"

namespace quorl::plugins::agents_quorl::backend::usecase::ports {

namespace conversation = domain::conversation;

// Receives each piece of answer text as it arrives; a failure ends the stream.
using OnText = std::function<base::Result<void>(std::string_view piece)>;

class Chat {
 public:
  virtual ~Chat() = default;
  virtual base::Result<conversation::Reply> Stream(const base::Context& ctx, const conversation::Turn& turn,
                                                   const OnText& on_text) = 0;
};

class Models {
 public:
  virtual ~Models() = default;
  virtual base::Result<std::vector<conversation::ChatConnection>> ListConnections(const base::Context& ctx) = 0;
  virtual base::Result<std::vector<conversation::ModelOption>> ListModels(
      const base::Context& ctx, const conversation::ChatConnection& connection) = 0;
};

class Tools {
 public:
  virtual ~Tools() = default;
  virtual base::Result<std::vector<conversation::Tool>> ListTools(const base::Context& ctx) = 0;
  // Never fails: a failure comes back as an error-flagged result.
  virtual conversation::ToolResult CallTool(const base::Context& ctx, std::string_view name,
                                            std::string_view arguments, const conversation::Scope& scope) = 0;
};

}  // namespace quorl::plugins::agents_quorl::backend::usecase::ports
