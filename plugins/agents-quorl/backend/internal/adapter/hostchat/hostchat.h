// The assistant's road to models: the connection rows of "llm.chat" with
// their model fields, their models, and one streamed chat turn on a chosen
// row, all through the host's connection service.
#pragma once

#include <functional>
#include <memory>

#include "agents-quorl/backend/usecase/ports/ports.h"
#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/contracts/llm/llm.h"

namespace quorl::plugins::agents_quorl::backend::internal::adapter::hostchat {

namespace conversation = domain::conversation;
namespace connection = plugin::sdk::connection;
namespace llm = plugin::sdk::contracts::llm;

// One chat's frames; the SDK's chat stream is one.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool Next() = 0;
  virtual const llm::pb::ChatFrame& Frame() const = 0;
  virtual std::optional<llm::pb::ChatFinish> Finish() = 0;
  virtual base::Error Err() const = 0;
  virtual base::Result<void> Close() = 0;
};

using Open = std::function<base::Result<std::unique_ptr<Stream>>(
    const base::Context& ctx, const llm::pb::ChatRequest& request, connection::Priority priority,
    const connection::PreferredRow& row)>;

// The SDK's chat call on the host client, preferring the row.
Open OpenOn(const connection::Client& client);

class Chat final : public usecase::ports::Chat {
 public:
  explicit Chat(Open open) : open_(std::move(open)) {}
  base::Result<conversation::Reply> Stream(const base::Context& ctx, const conversation::Turn& turn,
                                           const usecase::ports::OnText& on_text) override;

 private:
  Open open_;
};

class Connections final : public usecase::ports::Models {
 public:
  // Lent; outlives this.
  explicit Connections(const connection::Client& rows) : rows_(rows) {}
  base::Result<std::vector<conversation::ChatConnection>> ListConnections(const base::Context& ctx) override;
  base::Result<std::vector<conversation::ModelOption>> ListModels(
      const base::Context& ctx, const conversation::ChatConnection& connection) override;

 private:
  const connection::Client& rows_;
};

// The subject and path shown with a call, from its JSON arguments.
conversation::ToolCall DeriveToolCall(const llm::pb::ToolCall& call);

// The host's connection client and the two adapters over it.
struct Adapters {
  std::unique_ptr<connection::Client> client;
  std::unique_ptr<hostchat::Chat> chat;
  std::unique_ptr<hostchat::Connections> connections;
};
Adapters Over(std::unique_ptr<connection::Client> client);

}  // namespace quorl::plugins::agents_quorl::backend::internal::adapter::hostchat
