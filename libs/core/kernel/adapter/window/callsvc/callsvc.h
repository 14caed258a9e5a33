// The window's connection-call service: plugin front-ends in the page call
// model services through the host, which picks the connection from the rows
// the user set for that plugin and operation. Plugin backends use the host
// connection service instead; a request carrying a bearer token is refused.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/modelcall/records.h"
#include "quorl/v1/quorlv1connect/connectioncall.connect.h"

namespace quorl::core::kernel::adapter::window::callsvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
namespace mc = domain::modelcall;

// Runs the operation on the connections of plugin_id's rows, sending each
// chunk the provider streams; gives the final answer.
using CallFunc = std::function<base::Result<std::string>(const base::Context& ctx, const std::string& plugin_id,
                                                         const mc::Request& request, const mc::Send& send)>;
using ListRowsFunc = std::function<base::Result<std::vector<mc::Row>>(const std::string& plugin_id,
                                                                      const std::string& operation)>;
using ListRowOptionsFunc = std::function<base::Result<std::vector<mc::Option>>(
    const base::Context& ctx, const std::string& plugin_id, const std::string& operation,
    const std::string& connection_id, const std::string& field, const std::map<std::string, std::string>& options)>;

struct Parts {
  CallFunc call;
  ListRowsFunc list_rows;
  ListRowOptionsFunc list_row_options;
};

class Handler final : public v1::quorlv1connect::ConnectionCallServiceHandler {
 public:
  explicit Handler(Parts parts) : p_(std::move(parts)) {}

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
