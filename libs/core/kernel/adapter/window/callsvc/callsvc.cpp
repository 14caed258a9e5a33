/*
 * Serves connection calls from the window, each by the same steps: refuse a request with an
 * Authorization header, check what the front-end may reach, settle whose rows serve, then ask a
 * lent port and convert its answer to the wire. Two plugin ids are in play: RowsOwner picks the
 * rows, while the id named in the request goes into the context of the calls that need it. A null
 * port is reported only after the checks, so a caller without permission is told that first.
 */
#include "core/kernel/adapter/window/callsvc/callsvc.h"

#include "core/kernel/adapter/window/wire/wire.h"
#include "core/kernel/domain/plugin/records.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::callsvc {

namespace {

// The plugin whose rows serve the call: a plugin front-end named by the
// caller header speaks for itself whatever plugin the request names; the
// page's own surfaces act for the plugin the request names.
std::string RowsOwner(const base::Context& ctx, const std::string& asked) {
  // With caller a and request b the rows of a serve. A caller header without a plugin id counts as
  // the page itself, so b is used.
  auto [caller, set] = domain::plugin::GetCaller(ctx);
  if (set && !caller.PluginID.empty()) return caller.PluginID;
  return asked;
}

// A plugin's front-end calling from its own origin reaches its own plugin's
// rows, and only for the operations its manifest defines or names in its
// "connections:use:" permissions.
base::Result<void> CheckReach(const base::Context& ctx, const std::string& asked, const std::string& operation) {
  // Without a reach in the context the call is not limited here, and the request's plugin id
  // stands.
  auto reach = domain::plugin::GetFrontendReach(ctx);
  if (!reach) return base::Ok();
  const std::string own = domain::plugin::GetFrontendPlugin(ctx).value_or("");
  // A reach with no plugin name is refused outright. An empty id in the request passes, as it
  // names no other plugin.
  if (own.empty() || (!asked.empty() && asked != own)) {
    return base::Fail(connect::NewError(connect::Code::kPermissionDenied, "a plugin reaches only its own connections"));
  }
  // Names must match in full; an empty list of operations refuses every call.
  for (const auto& granted : reach->operations) {
    if (granted == operation) return base::Ok();
  }
  return base::Fail(connect::NewError(connect::Code::kPermissionDenied,
                                      "the plugin's manifest does not use the operation " + operation));
}

// A handler built without one of its calls.
base::Error StillComingUp() {
  // Unavailable tells the client that a later try may succeed, unlike permission denied.
  return connect::NewError(connect::Code::kUnavailable, "the vault is still coming up");
}

}  // namespace

base::Result<void> RefuseToken(const connect::Headers& header) {
  if (!header.GetOr("Authorization").empty()) {
    return base::Fail(
        connect::NewError(connect::Code::kPermissionDenied, "ConnectionCallService is not served to a plugin"));
  }
  return base::Ok();
}

base::Result<void> Handler::Call(const base::Context& ctx,
                                 const connect::Request<v1::ConnectionCallServiceCallRequest>& request,
                                 connect::ServerStream<v1::ConnectionCallServiceCallResponse>& stream) {
  QUORL_RETURN_IF_ERROR(RefuseToken(request.header()));
  const auto& msg = request.msg();
  QUORL_RETURN_IF_ERROR(CheckReach(ctx, msg.plugin_id(), msg.operation()));
  const std::string plugin = RowsOwner(ctx, msg.plugin_id());
  base::Context asked = domain::plugin::WithAskingPlugin(ctx, msg.plugin_id());
  mc::Request call;
  call.Operation = msg.operation();
  call.Payload = msg.payload();
  // Any value other than interactive, an unset one included, runs as background.
  call.Priority = msg.priority() == v1::PRIORITY_INTERACTIVE ? mc::Priority::kInteractive : mc::Priority::kBackground;
  // Null tells "no preference" apart from a preferred row whose fields are all empty.
  call.Preferred = wire::ConvertPreferredRowFromWire(msg.has_preferred() ? &msg.preferred() : nullptr);
  // Sends each chunk as a frame of its own and hands a failed send back to whoever streams.
  auto send = [&stream](std::string_view chunk) -> base::Result<void> {
    v1::ConnectionCallServiceCallResponse frame;
    frame.set_data(std::string(chunk));
    return stream.Send(frame);
  };
  if (p_.calls == nullptr) return base::Fail(StillComingUp());
  auto done = p_.calls->Call(asked, plugin, call, send);
  v1::ConnectionCallServiceCallResponse last;
  if (done) {
    last.set_done(std::move(*done));
    return stream.Send(last);
  }
  // A failure the converter knows goes out as the last frame and the stream itself ends well; any
  // other ends the stream with a status error. Chunks sent before stay sent in both cases.
  if (auto failure = wire::ConvertCallFailureToWire(asked, done.error())) {
    *last.mutable_failure() = std::move(*failure);
    return stream.Send(last);
  }
  return base::Fail(wire::NewCallStatusError(asked, done.error()));
}

base::Result<connect::Response<v1::ConnectionCallServiceListRowsResponse>> Handler::ListRows(
    const base::Context& ctx, const connect::Request<v1::ConnectionCallServiceListRowsRequest>& request) {
  QUORL_RETURN_IF_ERROR(RefuseToken(request.header()));
  const auto& msg = request.msg();
  QUORL_RETURN_IF_ERROR(CheckReach(ctx, msg.plugin_id(), msg.operation()));
  // Checked before the port is used; the denials above still come first.
  if (p_.rows == nullptr) return base::Fail(StillComingUp());
  auto rows = p_.rows->ListRows(RowsOwner(ctx, msg.plugin_id()), msg.operation());
  if (!rows) return base::Fail(wire::NewRowListError(ctx, rows.error()));
  connect::Response<v1::ConnectionCallServiceListRowsResponse> response;
  for (auto& row : wire::ConvertCallRowsToWire(*rows)) *response.mutable_msg()->add_rows() = std::move(row);
  return response;
}

base::Result<connect::Response<v1::ConnectionCallServiceListRowOptionsResponse>> Handler::ListRowOptions(
    const base::Context& ctx, const connect::Request<v1::ConnectionCallServiceListRowOptionsRequest>& request) {
  QUORL_RETURN_IF_ERROR(RefuseToken(request.header()));
  const auto& msg = request.msg();
  QUORL_RETURN_IF_ERROR(CheckReach(ctx, msg.plugin_id(), msg.operation()));
  const std::string plugin = RowsOwner(ctx, msg.plugin_id());
  base::Context asked = domain::plugin::WithAskingPlugin(ctx, msg.plugin_id());
  if (p_.rows == nullptr) return base::Fail(StillComingUp());
  // Copies the message's map into the ordered map that the port call is given; keys are unique in
  // both, so no entry is lost.
  std::map<std::string, std::string> values(msg.options().begin(), msg.options().end());
  auto options =
      p_.rows->ListRowOptions(asked, plugin, msg.operation(), msg.connection_id(), msg.field(), values);
  if (!options) return base::Fail(wire::NewRowListError(asked, options.error()));
  connect::Response<v1::ConnectionCallServiceListRowOptionsResponse> response;
  // Keeps the order in which the port listed the options.
  for (const mc::Option& o : *options) {
    auto* out = response.mutable_msg()->add_options();
    out->set_value(o.Value);
    out->set_title(o.Title);
    out->set_group(o.Group);
  }
  return response;
}

}  // namespace quorl::core::kernel::adapter::window::callsvc
