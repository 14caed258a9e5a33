// The window's connection-call service: plugin front-ends in the page call
// model services through the host, which picks the connection from the rows
// the user set for that plugin and operation. Plugin backends use the host
// connection service instead; a request carrying a bearer token is refused.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/modelcall/records.h"
#include "core/kernel/port/provider/model_calls.h"
#include "quorl/v1/quorlv1connect/connectioncall.connect.h"

namespace quorl::core::kernel::adapter::window::callsvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
namespace mc = domain::modelcall;

// The calls and rows the service reaches; each absent one answers that the
// connections are still coming up. Lent: they outlive the handler.
struct Parts {
  // Runs the operation on the connections of plugin_id's rows, sending each
  // chunk the provider streams; gives the final answer.
  const port::provider::ModelCalls* calls = nullptr;
  const port::provider::RowLists* rows = nullptr;
};

class Handler final : public v1::quorlv1connect::ConnectionCallServiceHandler {
 public:
  explicit Handler(Parts parts) : p_(parts) {}

  base::Result<void> Call(const base::Context& ctx, const connect::Request<v1::ConnectionCallServiceCallRequest>& request,
                          connect::ServerStream<v1::ConnectionCallServiceCallResponse>& stream) override;
  base::Result<connect::Response<v1::ConnectionCallServiceListRowsResponse>> ListRows(
      const base::Context& ctx, const connect::Request<v1::ConnectionCallServiceListRowsRequest>& request) override;
  base::Result<connect::Response<v1::ConnectionCallServiceListRowOptionsResponse>> ListRowOptions(
      const base::Context& ctx, const connect::Request<v1::ConnectionCallServiceListRowOptionsRequest>& request) override;

 private:
  Parts p_;
};

// Permission denied when the request carries any "Authorization" header.
base::Result<void> RefuseToken(const connect::Headers& header);

}  // namespace quorl::core::kernel::adapter::window::callsvc
