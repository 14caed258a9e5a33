/*
 * Answers the plugin health calls: two unary ones that report or clear an item, and a stream that
 * sends the current items. The unary calls run their checks in a fixed order, first that the use
 * case exists, then that the caller may speak for the plugin, then that the plugin is installed,
 * before they hand over to the use case. Failures come back as connect errors with a fitting code.
 * The stream takes lists from a watch and passes them to the client through Repeat.
 */
#include "core/kernel/adapter/window/healthsvc/healthsvc.h"

#include "base/scope_exit.h"
#include "core/kernel/adapter/window/healthsvc/repeat.h"
#include "core/kernel/adapter/window/wire/wire.h"
#include "core/kernel/domain/plugin/contributions.h"
#include "core/kernel/domain/plugin/records.h"
#include "plugin/catalog/manifest/manifest.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::healthsvc {

namespace {

using Code = connect::Code;

base::Error Absent(std::string_view method) {
  return connect::UnimplementedError(std::string("quorl.v1.PluginHealthService.") + std::string(method));
}

// Only an invalid item is the caller's fault; whatever else the use case returns becomes
// kInternal.
base::Error HealthError(const base::Error& err) {
  const Code code = base::Is(err, domain::plugin::ErrInvalidHealthItem()) ? Code::kInvalidArgument : Code::kInternal;
  return connect::WrapError(code, err);
}

// A plugin's front-end reports and clears its own plugin's items alone.
base::Result<void> CheckOwnPlugin(const base::Context& ctx, std::string_view plugin_id) {
  // Callers for whom the context names no front-end plugin pass this check and may act for any
  // plugin ID.
  if (auto own = domain::plugin::GetFrontendPlugin(ctx); own && *own != plugin_id) {
    return base::Fail(connect::NewError(Code::kPermissionDenied, "a plugin reports only its own health"));
  }
  return base::Ok();
}

}  // namespace

base::Error NoPluginError() { return connect::NewError(Code::kInvalidArgument, "the request names no plugin"); }

Handler::Handler(HandlerParts parts) : parts_(std::move(parts)) {
  // The fallback points at the handler's own clock, so WatchHealth can dereference the pointer
  // without a check.
  if (parts_.clock == nullptr) parts_.clock = &real_clock_;
}

base::Result<void> Handler::CheckPlugin(const std::string& plugin_id) const {
  if (plugin_id.empty()) return base::Fail(NoPluginError());
  // The form of the ID is checked before the lookup, so a malformed one never reaches IsInstalled.
  // Without an installed list every ID is refused.
  if (!::quorl::plugin::catalog::manifest::IsPluginID(plugin_id) || parts_.installed == nullptr ||
      !parts_.installed->IsInstalled(plugin_id)) {
    return base::Fail(connect::NewError(Code::kInvalidArgument, "the request names no installed plugin"));
  }
  return base::Ok();
}

base::Result<connect::Response<v1::ReportHealthResponse>> Handler::ReportHealth(
    const base::Context& ctx, const connect::Request<v1::ReportHealthRequest>& request) {
  if (parts_.uses.report == nullptr) return base::Fail(Absent("ReportHealth"));
  // A missing item would read as one with an empty plugin ID, and a plugin's front-end would then
  // get kPermissionDenied instead of this kInvalidArgument.
  if (!request.msg().has_item()) return base::Fail(NoPluginError());
  const std::string& plugin_id = request.msg().item().plugin_id();
  // Runs before the installed check, so a front-end asking about another plugin gets the same
  // refusal whether or not that plugin exists.
  QUORL_RETURN_IF_ERROR(CheckOwnPlugin(ctx, plugin_id));
  QUORL_RETURN_IF_ERROR(CheckPlugin(plugin_id));
  domain::plugin::HealthItem item = wire::ReadHealthItem(request.msg().item());
  // Pins the item to the ID that was just checked.
  item.PluginID = plugin_id;
  if (auto reported = parts_.uses.report->Execute(plugin_id, std::move(item)); !reported) {
    return base::Fail(HealthError(reported.error()));
  }
  return connect::Response<v1::ReportHealthResponse>();
}

base::Result<connect::Response<v1::ClearHealthResponse>> Handler::ClearHealth(
    const base::Context& ctx, const connect::Request<v1::ClearHealthRequest>& request) {
  if (parts_.uses.clear == nullptr) return base::Fail(Absent("ClearHealth"));
  QUORL_RETURN_IF_ERROR(CheckOwnPlugin(ctx, request.msg().plugin_id()));
  QUORL_RETURN_IF_ERROR(CheckPlugin(request.msg().plugin_id()));
  if (auto cleared = parts_.uses.clear->Execute(request.msg().plugin_id(), request.msg().key()); !cleared) {
    return base::Fail(HealthError(cleared.error()));
  }
  return connect::Response<v1::ClearHealthResponse>();
}

base::Result<void> Handler::WatchHealth(const base::Context& ctx, const connect::Request<v1::WatchHealthRequest>&,
                                        connect::ServerStream<v1::WatchHealthResponse>& stream) {
  if (parts_.uses.notices == nullptr) return base::Fail(Absent("WatchHealth"));
  auto [own, end] = base::WithCancel(ctx);
  // Cancels the watch's context on every way out, a failed Send included.
  base::ScopeExit ender([end = end] { end(); });
  port::plugin::HealthWatch watch = parts_.uses.notices->Watch(own);
  using List = std::vector<domain::plugin::HealthItem>;
  return Repeat<List>(
      own, *parts_.clock, parts_.repeat, List{},
      [&](const base::Context& wait) -> base::Result<std::optional<List>> {
        QUORL_ASSIGN_OR_RETURN(auto list, watch.Next(wait));
        if (!list) return std::optional<List>();
        // A list that is present but null becomes an empty list, which goes out as a message
        // without items; an absent list stays an empty optional.
        return std::optional<List>(*list ? **list : List{});
      },
      [&](const List& items) {
        v1::WatchHealthResponse msg;
        for (auto& item : wire::DescribeHealthItems(items)) *msg.add_items() = std::move(item);
        return stream.Send(msg);
      });
}

}  // namespace quorl::core::kernel::adapter::window::healthsvc
