/*
 * Lets plugins list tools and call them through the PluginTools catalog. Both handlers first
 * refuse when there is no catalog, then take the asking plugin from the call's context. CallTool
 * also settles the vault and passes a rebuilt request on, so the catalog gets the id of a vault
 * that was looked up, not the text the plugin sent.
 */
#include "core/kernel/adapter/plugin/hostendpoint/tools.h"

#include "core/kernel/domain/plugin/records.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

QUORL_DEFINE_ERROR(ErrNoTools, kUnavailable, "the host offers plugins no tools")

namespace {

class ToolService final : public v1::quorlv1connect::PluginToolServiceHandler {
 public:
  ToolService(PluginTools* tools, const Lender* lent) : tools_(tools), lent_(lent) {}

  base::Result<connect::Response<v1::ListToolsResponse>> ListTools(
      const base::Context& ctx, const connect::Request<v1::ListToolsRequest>&) override {
    if (tools_ == nullptr) return base::Fail(connect::WrapError(connect::Code::kUnavailable, ErrNoTools()));
    connect::Response<v1::ListToolsResponse> response;
    for (auto& tool : tools_->ListTools(ctx, Caller(ctx))) *response.mutable_msg()->add_tools() = std::move(tool);
    return response;
  }

  base::Result<connect::Response<v1::CallToolResponse>> CallTool(
      const base::Context& ctx, const connect::Request<v1::CallToolRequest>& request) override {
    if (tools_ == nullptr) return base::Fail(connect::WrapError(connect::Code::kUnavailable, ErrNoTools()));
    const auto& msg = request.msg();
    const std::string caller = Caller(ctx);
    // vault_id names the vault before any header does.
    connect::Headers header = request.header();
    // Set on a copy, as the request is const. With vault_id "B" and a header "A", Select sees "B";
    // with an empty vault_id it still sees "A".
    if (!msg.vault_id().empty()) header.Set("Quorl-Vault", msg.vault_id());
    auto access = vault::Select(lent_->Get()->Vault, header);
    if (!access) return base::Fail(std::move(access).error());
    // A missing vault does not stop the call: the catalog is then asked with an empty vault_id.
    auto shown = *access ? (*access)->vault_switch->GetVault() : std::nullopt;

    base::Context asking = ctx;
    if (!msg.connection_id().empty()) {
      // The plugin stays the same and the connection is added; without a connection id the context
      // goes on as it came.
      asking = domain::plugin::WithCaller(ctx, domain::plugin::Caller{"", caller, msg.connection_id()});
    }
    // Built field by field, so a field added to the request reaches the catalog once it is copied
    // here as well.
    v1::CallToolRequest passed;
    passed.set_name(msg.name());
    passed.set_arguments(msg.arguments());
    *passed.mutable_context() = msg.context();
    passed.set_vault_id(shown ? shown->ID.str() : "");
    passed.set_connection_id(msg.connection_id());
    auto answer = tools_->CallTool(asking, caller, passed);
    if (!answer) {
      // Cancellation is tested first, or a caller that gave up would be told the tools are
      // unavailable. A failure the catalog puts inside its answer is not an error here and goes
      // back as an ordinary reply.
      if (ctx.Done()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
      return base::Fail(connect::WrapError(connect::Code::kUnavailable, answer.error()));
    }
    return connect::Response<v1::CallToolResponse>(std::move(*answer));
  }

 private:
  // The token's plugin, which the endpoint put in the context.
  static std::string Caller(const base::Context& ctx) { return domain::plugin::GetCaller(ctx).first.PluginID; }

  PluginTools* tools_;
  const Lender* lent_;
};

}  // namespace

std::shared_ptr<v1::quorlv1connect::PluginToolServiceHandler> NewToolService(PluginTools* tools, const Lender* lent) {
  return std::make_shared<ToolService>(tools, lent);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
