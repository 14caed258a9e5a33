// Calls that pass through the host to another plugin process, beside the
// same call made on that plugin directly in the same run: a tool call
// through the host's tool service and catalog, and a host connection call
// up to its first data frame through the provider bridge.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/tools.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "core/kernel/internal/adapter/plugin/providerbridge/providerbridge.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"
#include "latency.h"
#include "plugin_host.h"
#include "quorl/v1/quorlv1connect/hostconnection.connect.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl {
namespace {

namespace he = core::kernel::adapter::plugin::hostendpoint;
namespace bridge = core::kernel::internal::adapter::plugin::bridge;
namespace toolbridge = core::kernel::internal::adapter::plugin::toolbridge;
namespace mc = core::kernel::domain::modelcall;
namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
namespace q1c = quorl::v1::quorlv1connect;

// Each benchmark starts one plugin process, puts an endpoint server in front of it within this
// process and opens a second client straight to the plugin. The small classes fill the roles the
// server asks for: identity, tool lookup and model calls, each reduced to what one call needs. A
// host-side call goes over loopback HTTP to the server, through the catalog or the provider
// source, and on to the plugin; the direct call skips the middle. RunPaired receives both as
// functions that return an error on failure. The environment variable and its file must be ready
// before the host is built.
const base::Context kCtx = base::Context::Background();

// Every token resolves to p.agent and every permission check passes, so the "bench" token sent by
// WithToken is enough and no real lookup is part of the host-side cost.
class Caller final : public he::Identity {
 public:
  std::optional<std::string> GetPluginIDByToken(std::string_view) const override { return "p.agent"; }
  base::Result<void> CheckPluginPermission(const std::string&, std::string_view) const override { return base::Ok(); }
};

// The catalog reads its plugin list here. GetPluginInfos returns a copy of the vector, so the
// catalog can't change the entries the benchmark filled in.
class Infos final : public toolbridge::PluginInfos {
 public:
  std::vector<core::kernel::internal::adapter::plugin::lifecycle::Info> GetPluginInfos() override { return infos; }
  bool IsPluginEnabled(const std::string&) const override { return true; }
  std::vector<core::kernel::internal::adapter::plugin::lifecycle::Info> infos;
};

// Adapts the catalog to the interface the endpoint server calls. It forwards caller, context and
// request unchanged and doesn't own the catalog, which must outlive it.
class CatalogTools final : public he::PluginTools {
 public:
  explicit CatalogTools(toolbridge::Catalog* catalog) : catalog_(catalog) {}
  std::vector<v1::PluginTool> ListTools(const base::Context& ctx, const std::string& caller) override {
    return catalog_->ListTools(ctx, caller);
  }
  base::Result<v1::CallToolResponse> CallTool(const base::Context& ctx, const std::string& caller,
                                              const v1::CallToolRequest& request) override {
    return catalog_->CallTool(ctx, caller, request);
  }

 private:
  toolbridge::Catalog* catalog_;
};

// The endpoint's client as a plugin holds it, with a token.
std::vector<connect::Option> WithToken() {
  return {connect::WithInterceptors({core::kernel::internal::adapter::plugin::transport::AuthInterceptor("bench")})};
}

void BM_CallToolThroughTheHost(benchmark::State& state) {
  const std::string listing = std::string(QUORL_BENCH_BINARY_DIR) + "/bench-tool-listing.json";
  // The temporary stream closes at the end of this statement, so the listing is complete on disk
  // before the host starts the plugin.
  std::ofstream(listing) << R"({"tools":[{"name":"echo","effect":"TOOL_EFFECT_READ_ONLY"}]})";
  ::setenv("QUORL_TEST_TOOLS", listing.c_str(), 1);
  bench::Host host({"t.tool"}, {}, "tools");
  Infos infos;
  core::kernel::internal::adapter::plugin::lifecycle::Info caller;
  caller.ID = "p.agent";
  caller.Permissions = {"vault:read"};
  // Copying the caller gives the tool plugin the same vault:read permission; the ID, version and
  // capabilities are then set for t.tool alone.
  core::kernel::internal::adapter::plugin::lifecycle::Info tool = caller;
  tool.ID = "t.tool";
  tool.Version = "1.0.0";
  tool.Capabilities = {"tools"};
  infos.infos = {caller, tool};
  // The catalog keeps working on the host's activation and on infos by pointer. Locals are
  // destroyed in reverse order, so the server goes first, then the tools and the catalog, and the
  // host last.
  toolbridge::Catalog catalog(toolbridge::CatalogParts{host.activation.get(), &infos, nullptr, [] { return "r"; },
                                                       nullptr, [](const std::string&) {}});
  CatalogTools tools(&catalog);
  Caller identity;
  he::Lender lender;
  he::Server server(he::EndpointOptions{}, he::Callers{&identity, &lender, &tools});
  // The endpoint opens once a main service is lent; a search access stands in.
  static const he::SearchAccess search{};
  lender.Update([](he::Lent& lent) { lent.Search = &search; });
  // A failed open becomes port 0, which is tested together with the direct client further down,
  // before any call is made.
  const int port = server.Open(kCtx).value_or(0);
  auto viaHost = q1c::NewPluginToolServiceClient(connect::NewCurlClient(), "http://127.0.0.1:" + std::to_string(port),
                                                 WithToken());
  // Opens the plugin once, before the measured calls. The lambda only builds the typed client from
  // the HTTP client, address and options that the bridge hands it.
  auto direct = bridge::Open<q1c::PluginToolServiceClient>(
      kCtx, host.activation.get(), "t.tool", "bench",
      [](std::shared_ptr<core::kernel::internal::adapter::plugin::transport::HttpClient> http, std::string url,
         std::vector<connect::Option> options) -> std::shared_ptr<q1c::PluginToolServiceClient> {
        return q1c::NewPluginToolServiceClient(std::move(http), url, std::move(options));
      });
  if (port == 0 || !direct) {
    state.SkipWithError("the host or the tool plugin did not come up");
    return;
  }
  // Both sides send this same request object, so name and argument size can't differ between them.
  connect::Request<v1::CallToolRequest> request;
  request.mutable_msg()->set_name("echo");
  request.mutable_msg()->set_arguments(R"({"path":"notes/a.md"})");
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto answer, viaHost->CallTool(kCtx, request));
        // A refused tool call still arrives as a successful response with an error code in its
        // message. Without this check, a call that never reached the plugin would count as a fast
        // one.
        if (answer.msg().error() != v1::TOOL_ERROR_CODE_UNSPECIFIED) return base::Fail(base::NewError("no such tool"));
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto answer, direct->client->CallTool(kCtx, request));
        benchmark::DoNotOptimize(answer);
        return base::Ok();
      });
  ::unsetenv("QUORL_TEST_TOOLS");
}
BENCHMARK(BM_CallToolThroughTheHost)->Unit(benchmark::kMillisecond);

// The model call as far as the service needs it: one provider plugin.
class OneProvider final : public he::ModelCalls {
 public:
  explicit OneProvider(core::kernel::port::provider::ProviderSource* source) : source_(source) {}
  base::Result<std::string> Call(const base::Context& ctx, const std::string&, const mc::Request& request,
                                 const mc::Send& send) const override {
    QUORL_ASSIGN_OR_RETURN(auto provider, source_->OpenProvider(ctx, "t.llm"));
    return provider.client->Call(ctx, request.Operation, mc::ProviderCall{}, request.Payload, send);
  }

 private:
  core::kernel::port::provider::ProviderSource* source_;
};

void BM_ConnectionCallToTheFirstFrame(benchmark::State& state) {
  const std::string script = std::string(QUORL_BENCH_BINARY_DIR) + "/bench-provider.script";
  // Two script lines: one data frame holding "first", which firstFrame compares below, and then
  // the end of the stream.
  std::ofstream(script) << "data first\ndone end\n";
  ::setenv("QUORL_TEST_PROVIDER_SCRIPT", script.c_str(), 1);
  bench::Host host({"t.llm"}, {}, "provider");
  core::kernel::internal::adapter::plugin::providerbridge::Source source(host.activation.get(), false);
  OneProvider calls(&source);
  Caller identity;
  he::Lender lender;
  // The server reaches the model call through this lent pointer. calls is declared before the
  // server and so outlives it.
  lender.Update([&](he::Lent& lent) { lent.ModelCalls = &calls; });
  he::Server server(he::EndpointOptions{}, he::Callers{&identity, &lender});
  const int port = server.Open(kCtx).value_or(0);
  auto viaHost = q1c::NewHostConnectionServiceClient(connect::NewCurlClient(),
                                                     "http://127.0.0.1:" + std::to_string(port), WithToken());
  auto direct = bridge::Open<q1c::ProviderServiceClient>(
      kCtx, host.activation.get(), "t.llm", "bench",
      [](std::shared_ptr<core::kernel::internal::adapter::plugin::transport::HttpClient> http, std::string url,
         std::vector<connect::Option> options) -> std::shared_ptr<q1c::ProviderServiceClient> {
        return q1c::NewProviderServiceClient(std::move(http), url, std::move(options));
      });
  if (port == 0 || !direct) {
    state.SkipWithError("the host or the provider plugin did not come up");
    return;
  }
  connect::Request<v1::HostConnectionServiceCallRequest> hostRequest;
  hostRequest.mutable_msg()->set_operation("chat");
  connect::Request<v1::ProviderServiceCallRequest> providerRequest;
  providerRequest.mutable_msg()->set_operation("chat");
  // Takes auto& because the host's stream and the provider's stream are different types with the
  // same methods.
  auto firstFrame = [](auto& stream) -> base::Result<void> {
    // Receive returns false both on an error and on a stream that ended without a frame. Err tells
    // them apart: a set error is passed on, otherwise the result is "no frame".
    if (!stream.Receive()) return base::Fail(stream.Err() ? stream.Err() : base::NewError("no frame"));
    if (stream.Msg().data() != "first") return base::Fail(base::NewError("the first frame is no data frame"));
    benchmark::DoNotOptimize(stream.Msg());
    // Closes after the first frame without reading the done frame. The close belongs to both
    // measured functions, so it weighs on both sides.
    stream.Close();
    return base::Ok();
  };
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto stream, viaHost->Call(kCtx, hostRequest));
        return firstFrame(*stream);
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto stream, direct->client->Call(kCtx, providerRequest));
        return firstFrame(*stream);
      });
  ::unsetenv("QUORL_TEST_PROVIDER_SCRIPT");
}
BENCHMARK(BM_ConnectionCallToTheFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl
