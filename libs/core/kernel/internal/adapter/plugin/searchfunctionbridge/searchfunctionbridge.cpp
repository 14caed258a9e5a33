/*
 * Runs a plugin's search functions for the query language, either to find documents or to pick the
 * matching ones from given paths. Both methods turn the call into its wire form and hand a request
 * to WithClient, which opens the plugin for that one call and translates its errors. The answer is
 * then copied into the domain's type, so nothing returned depends on the client or the message. No
 * state is kept between calls apart from the borrowed activator.
 */
#include "core/kernel/internal/adapter/plugin/searchfunctionbridge/searchfunctionbridge.h"

#include <algorithm>

#include "base/format.h"
#include "core/kernel/port/search/errors.h"
#include "quorl/v1/quorlv1connect/search_function.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::internal::adapter::plugin::searchfunctionbridge {

namespace connect = shared::protocol::connect;
namespace sq = domain::searchquery;
namespace v1 = quorl::v1;
using Client = v1::quorlv1connect::SearchFunctionServiceClient;

namespace {

bridge::NewClientFunc<Client> NewClient() {
  return [](std::shared_ptr<transport::HttpClient> http, std::string url,
            std::vector<connect::Option> options) -> std::shared_ptr<Client> {
    return v1::quorlv1connect::NewSearchFunctionServiceClient(std::move(http), url, std::move(options));
  };
}

v1::SearchFunctionCall WireCall(const sq::FunctionCall& call) {
  v1::SearchFunctionCall out;
  out.set_function(call.Function);
  for (const auto& arg : call.Arguments) {
    auto* wire = out.add_arguments();
    wire->set_name(arg.Name);
    // Only booleans and whole numbers have a wire field of their own; every other type listed goes
    // as the text in arg.String. The receiver sees the type through the field that is set, so a
    // number 3 and a text "3" differ.
    switch (arg.Type) {
      case sq::ValueType::kBool:
        wire->set_bool_value(arg.Bool);
        break;
      case sq::ValueType::kInt:
        wire->set_int_value(arg.Int);
        break;
      case sq::ValueType::kString:
      case sq::ValueType::kStringList:
      case sq::ValueType::kSearchResults:
      case sq::ValueType::kTimestamp:
      case sq::ValueType::kDyn:
        wire->set_string_value(arg.String);
        break;
    }
  }
  out.set_vault_id(call.VaultID);
  out.set_index_generation(call.IndexGeneration);
  return out;
}

base::Error ReadError(const base::Context& ctx, const std::string& pluginID, const base::Error& err) {
  // Checked first, so that a cancelled or expired call reports its own end and does not blame the
  // plugin for the broken connection.
  if (ctx.Done()) return ctx.Err();
  if (const auto* rpc = base::As<connect::ConnectError>(err); rpc != nullptr && rpc->code() == connect::Code::kInvalidArgument) {
    // A refusal without a message falls back to the full error text, so the reason isn't left
    // blank.
    const std::string reason = rpc->message().empty() ? err.Message() : std::string(rpc->message());
    return base::Errorf("%w: %s", port::search::ErrFunctionRejectsArguments(), reason);
  }
  return base::Errorf("plugin %s: %w", pluginID, err);
}

// The lease of one call, its failure said as the query language reads it.
template <typename Call>
auto WithClient(const base::Context& ctx, bridge::Activator* host, const sq::FunctionCall& call, Call&& fn)
    -> decltype(fn(std::declval<Client&>())) {
  // The opened client is a local, so its lease lasts until the answer is in hand and ends on each
  // way out. A plugin that cannot start is reported as such, apart from one that answers with an
  // error.
  auto opened = bridge::Open<Client>(ctx, host, call.PluginID, "search function " + call.Function, NewClient());
  if (!opened) return base::Fail(base::Errorf("start plugin %s: %w", call.PluginID, opened.error()));
  auto answer = fn(*opened->client);
  if (!answer) return base::Fail(ReadError(ctx, call.PluginID, answer.error()));
  return answer;
}

}  // namespace

base::Result<sq::FunctionAnswer> Functions::FindDocuments(const base::Context& ctx, const sq::FunctionCall& call,
                                                          int64_t limit) {
  connect::Request<v1::FindDocumentsRequest> request;
  *request.mutable_msg()->mutable_call() = WireCall(call);
  // The clamp comes before the cast, because a 64-bit limit could change its value when narrowed.
  // A negative limit is sent as 0.
  request.mutable_msg()->set_limit(static_cast<int32_t>(std::clamp<int64_t>(limit, 0, kMaxLimit)));
  auto answer = WithClient(ctx, host_, call, [&](Client& client) { return client.FindDocuments(ctx, request); });
  if (!answer) return base::Fail(answer.error());
  const auto& msg = answer->msg();
  sq::FunctionAnswer out;
  // The plugin may return more than it was asked for, so the limit is applied again: with limit 2
  // and five paths, two are kept. The upper bound paths_size keeps the end iterator inside the
  // list.
  const auto keep = static_cast<size_t>(std::clamp<int64_t>(limit, 0, msg.paths_size()));
  out.Paths.assign(msg.paths().begin(), msg.paths().begin() + static_cast<int>(keep));
  // The estimate is raised to at least the number of paths kept: an estimate of 0 with two paths
  // becomes 2.
  out.EstimatedCount = std::max<int64_t>(msg.estimated_count(), static_cast<int64_t>(out.Paths.size()));
  out.Warning = msg.warning();
  return out;
}

base::Result<sq::FunctionAnswer> Functions::MatchDocuments(const base::Context& ctx, const sq::FunctionCall& call,
                                                           const std::vector<std::string>& paths) {
  connect::Request<v1::MatchDocumentsRequest> request;
  *request.mutable_msg()->mutable_call() = WireCall(call);
  for (const auto& path : paths) request.mutable_msg()->add_paths(path);
  auto answer = WithClient(ctx, host_, call, [&](Client& client) { return client.MatchDocuments(ctx, request); });
  if (!answer) return base::Fail(answer.error());
  sq::FunctionAnswer out;
  // Paths are taken in the order the plugin returns them, with no limit applied; EstimatedCount
  // keeps its default, as a match answers only for the paths given.
  out.Paths.assign(answer->msg().paths().begin(), answer->msg().paths().end());
  out.Warning = answer->msg().warning();
  return out;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::searchfunctionbridge
