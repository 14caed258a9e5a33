/*
 * Lets plugin processes call the host over loopback HTTP, under rules held in one table of routes.
 * Front wraps a request: it counts it and puts an empty share holder in the context, Guard fills
 * that holder once the headers pass, and Front releases it when the router returns. The map
 * routes_, keyed by procedure, drives the credential check, the body limit and the batch limit
 * alike. Closing first bars new calls, then waits for the count to reach zero, then stops the
 * server. Server keeps at most one Endpoint in a slot under its own mutex, opening it on demand
 * and moving it out to close it.
 */
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"

#include <algorithm>
#include <any>
#include <charconv>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include "base/format.h"
#include "base/ip_address.h"
#include "base/scope_exit.h"
#include "core/kernel/adapter/plugin/hostendpoint/hostconnection.h"
#include "core/kernel/adapter/plugin/hostendpoint/hostsearch.h"
#include "core/kernel/adapter/plugin/hostendpoint/modelfiles.h"
#include "core/kernel/adapter/plugin/hostendpoint/selfservices.h"
#include "core/kernel/adapter/plugin/hostendpoint/stores.h"
#include "core/kernel/adapter/plugin/hostendpoint/texts.h"
#include "core/kernel/adapter/plugin/hostendpoint/tools.h"
#include "core/kernel/adapter/plugin/hostendpoint/vaultcalls.h"
#include "core/kernel/adapter/plugin/hostendpoint/window.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"
#include "core/kernel/domain/plugin/records.h"
#include "quorl/v1/quorlv1connect/health.connect.h"
#include "quorl/v1/quorlv1connect/hostconnection.connect.h"
#include "quorl/v1/quorlv1connect/hostdependency.connect.h"
#include "quorl/v1/quorlv1connect/hostqueue.connect.h"
#include "quorl/v1/quorlv1connect/hostsearch.connect.h"
#include "quorl/v1/quorlv1connect/hoststore.connect.h"
#include "quorl/v1/quorlv1connect/hosttext.connect.h"
#include "quorl/v1/quorlv1connect/hostwindow.connect.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace q1c = quorl::v1::quorlv1connect;
using vault::Body;
using vault::Need;
using vault::Route;

QUORL_DEFINE_ERROR(ErrNotLoopback, kInvalidArgument, "the host endpoint is not bound to the loopback interface")
QUORL_DEFINE_ERROR(ErrNoRunningPlugin, kUnauthenticated, "the token names no running plugin")

namespace {

// The services in the order they are mounted.
const std::vector<std::string_view> kServices = {
    "HostDependencyService", "HostConnectionService", "HostVaultService", "HostStoreService",
    "HostTextService",       "HostQueueService",      "HostSearchService", "PluginToolService",
    "HostWindowService",     "PluginHealthService",   "PluginService",     "LogService",
};

// A row that a running plugin's token opens by itself: Guard sends it through Authenticate and
// asks for no permission.
Route Token(std::string_view service, std::string_view method, bool selects = false, Body body = Body::kSmall) {
  return Route{service, method, Need::kToken, {}, selects, {}, body};
}
// A row for which Guard calls Authorize, so the token's plugin must also hold the named
// permission.
Route Needs(std::string_view service, std::string_view method, std::string_view permission, bool selects,
            Body body = Body::kSmall) {
  return Route{service, method, Need::kPermission, permission, selects, {}, body};
}
// Guard passes these rows on before it looks at the token, so such a call takes no share and gets
// no caller in its context.
Route Window(std::string_view service, std::string_view method) {
  return Route{service, method, Need::kUnimplemented, {}, false, {}};
}

// The rows of the services other than the vault's, which EndpointRoutes appends. The table is
// built once, on first use, and then shared by reference; its string views point at literals, so
// they outlive the loops that add them.
const std::vector<Route>& OtherRows() {
  static const std::vector<Route> rows = [] {
    std::vector<Route> r = {
        Token("HostDependencyService", "FetchModelFile"),
        Token("HostConnectionService", "Call", false, Body::kContent),
        Token("HostConnectionService", "ListRows"),
        Token("HostConnectionService", "ListRowOptions"),
        Needs("HostTextService", "PutTextVersion", "vault:write", true),
        Needs("HostTextService", "ListTextVersions", "vault:read", true),
        Needs("HostTextService", "ReadText", "vault:read", true),
        Token("HostQueueService", "EnqueueWork"),
        Token("HostQueueService", "ReportTask"),
        Token("HostQueueService", "FinishTask"),
        Needs("HostSearchService", "GetSearchFloor", "search:policy", true),
        Needs("HostSearchService", "SetSearchFloor", "search:policy", true),
        Needs("PluginToolService", "ListTools", "vault:read", true),
        Needs("PluginToolService", "CallTool", "vault:read", true, Body::kContent),
        Token("PluginHealthService", "ReportHealth"),
        Token("PluginHealthService", "ClearHealth"),
        Window("PluginHealthService", "WatchHealth"),
        Token("PluginService", "ReleaseProcess"),
        Window("PluginService", "GetPlugins"),
        Window("PluginService", "WatchPluginProcesses"),
        Token("LogService", "WriteLog"),
        Window("LogService", "GetLogLevel"),
        Window("LogService", "SetLogLevel"),
        Window("LogService", "WatchLogs"),
    };
    for (std::string_view m : {"ReadStoreFile", "ListStoreFiles", "DeleteStoreFile", "RenameStoreFile"}) {
      r.push_back(Token("HostStoreService", m, true));
    }
    // These two carry file content, so they get the content body limit in place of the small one.
    for (std::string_view m : {"AppendStoreFile", "WriteStoreFile"}) {
      r.push_back(Token("HostStoreService", m, true, Body::kContent));
    }
    // Embedding and kept-search methods name no vault of the call.
    for (std::string_view m : {"GetEmbeddingState", "GetIndexStats", "GetBestSimilarity", "FindNearestChunks",
                               "SearchText", "StartSearch"}) {
      r.push_back(Needs("HostSearchService", m, "index:read", true));
    }
    r.push_back(Needs("HostSearchService", "SampleSimilarities", "index:read", true, Body::kList));
    for (std::string_view m : {"GetSearch", "RemoveSearch", "ListSearchFunctions"}) {
      r.push_back(Needs("HostSearchService", m, "index:read", false));
    }
    r.push_back(Needs("HostSearchService", "EmbedTexts", "index:read", false, Body::kList));
    for (std::string_view m : {"FocusNote", "FocusFile", "ReadOpenTabs", "ActivateTab"}) {
      r.push_back(Needs("HostWindowService", m, "window:focus", false));
    }
    return r;
  }();
  return rows;
}

// "127.0.0.1:0" -> {"127.0.0.1", 0}; "[::1]:0" -> {"::1", 0}.
base::Result<std::pair<std::string, uint16_t>> SplitAddress(std::string_view address) {
  // The last colon is taken, because an IPv6 host has colons of its own. "[::1]:0" splits into
  // "[::1]" and "0", and the brackets are then cut off. "::1:0" splits into "::1" and "0" and is
  // refused, since without brackets it isn't clear where the host ends.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(base::NewError("missing port in address"));
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return base::Fail(base::NewError("too many colons in address"));
  }
  // The whole port must be digits and fit 16 bits: "80x" stops before its end, "-1" doesn't parse
  // as unsigned, and "70000" exceeds 65535. Zero is accepted and leaves the choice to the system.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return base::Fail(base::NewError("invalid port"));
  }
  return std::pair<std::string, uint16_t>(std::string(host), static_cast<uint16_t>(value));
}

// The batch limit of the route, checked on the decoded message.
base::Result<void> CheckLimit(const Route& route, const google::protobuf::Message& msg) {
  // A limit of zero means the route has none.
  if (route.Limit.Most == 0) return base::Ok();
  // The field is looked up by name through reflection, so one function serves messages of
  // different types. FieldSize may be asked only of a repeated field, hence the test before it; a
  // name that finds no such field leaves the message unchecked.
  const auto* field = msg.GetDescriptor()->FindFieldByName(std::string(route.Limit.Field));
  if (field == nullptr || !field->is_repeated()) return base::Ok();
  // Exactly Most entries still pass; one more is refused.
  if (static_cast<size_t>(msg.GetReflection()->FieldSize(msg, field)) <= route.Limit.Most) return base::Ok();
  std::string text(route.Limit.Format);
  // Puts the limit in place of the first "%d": with a Most of 50, "at most %d texts" would become
  // "at most 50 texts". A format without it is sent as it stands.
  if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(route.Limit.Most));
  return base::Fail(connect::NewError(connect::Code::kInvalidArgument, std::move(text)));
}

}  // namespace

base::Result<std::vector<Route>> EndpointRoutes() {
  // A copy, so that appending the vault's rows leaves the shared static table as it was.
  std::vector<Route> rows = OtherRows();
  rows.insert(rows.end(), vault::VaultRoutes().begin(), vault::VaultRoutes().end());
  return vault::RoutesOf(rows, kServices);
}

namespace {

// A call's part of its plugin's share: the front makes the holder for each
// request, the headers' check fills it, and the front empties it once the
// request is done.
struct CallShare {
  Shares::Held held;
};
// Its address is the context key, which no other object can share; its value isn't read.
const char kCallShare = 0;

// Null when the context carries no holder. The pointer is borrowed: the context and
// Front::ServeHTTP own the holder, so it must not be kept past the request.
CallShare* CallShareOf(const base::Context& ctx) {
  const std::any* value = ctx.Value(&kCallShare);
  if (value == nullptr) return nullptr;
  const auto* share = std::any_cast<std::shared_ptr<CallShare>>(value);
  return share != nullptr ? share->get() : nullptr;
}

}  // namespace

// From the headers, before a byte of the body is read: the token, the
// method's permission and the call's part of its plugin's share. From the
// message: the batch limits.
class Endpoint::Guard final : public connect::Interceptor {
 public:
  // The pointer is borrowed, so the endpoint must outlive the handlers that hold this guard.
  explicit Guard(Endpoint* endpoint) : endpoint_(endpoint) {}

  // Runs before the body is read, so a refused call costs no body memory. The plugin is settled
  // first because the share is taken in its name. A procedure without a row still needs a valid
  // token, but takes no share.
  base::Result<base::Context> CheckHeader(const base::Context& ctx, const connect::AnyRequest& request) override {
    auto it = endpoint_->routes_.find(request.spec().procedure);
    const Route* route = it != endpoint_->routes_.end() ? &it->second : nullptr;
    if (route != nullptr && route->Needs == Need::kUnimplemented) return ctx;
    const std::string_view authorization = request.header().GetOr("Authorization");
    auto plugin = route != nullptr && route->Needs == Need::kPermission
                      ? endpoint_->Authorize(authorization, route->Permission)
                      : endpoint_->Authenticate(authorization);
    if (!plugin) return base::Fail(std::move(plugin).error());
    if (CallShare* share = CallShareOf(ctx); share != nullptr && route != nullptr) {
      // A body of no declared length may still grow to the method's limit.
      const uint64_t most = vault::MostBytes(route->Body);
      const auto declared = connect::ContentLengthOf(request.header());
      const bool stream = request.spec().stream_type == connect::StreamType::kServerStream;
      // Reserves what the body can come to. With a limit of 1000 bytes, a declared 200 reserves
      // 200, while a declared 5000 or no declared length reserves 1000, since reading is capped at
      // the same limit.
      auto held = endpoint_->shares_.Take(*plugin, stream, declared ? std::min(*declared, most) : most);
      if (!held) return base::Fail(std::move(held).error());
      // Handed to the holder so that the share lasts until Front finishes the request, beyond this
      // check.
      share->held = std::move(*held);
    }
    // The caller is the token's plugin, whatever the request says.
    return domain::plugin::WithCaller(ctx, domain::plugin::Caller{"", *plugin, ""});
  }

  // The batch limit needs the decoded message, so it is checked here, between decoding and the
  // service. A message over the limit doesn't reach next.
  connect::UnaryFunc WrapUnary(connect::UnaryFunc next) override {
    return [this, next = std::move(next)](const base::Context& ctx,
                                          connect::AnyRequest& request) -> base::Result<std::unique_ptr<connect::AnyResponse>> {
      if (auto checked = Check(request); !checked) return base::Fail(std::move(checked).error());
      return next(ctx, request);
    };
  }
  // The same check for a streaming method, made before the handler can send anything.
  connect::StreamHandlerFunc WrapStreamHandler(connect::StreamHandlerFunc next) override {
    return [this, next = std::move(next)](const base::Context& ctx, connect::AnyRequest& request,
                                          connect::AnyServerStream& stream) -> base::Result<void> {
      if (auto checked = Check(request); !checked) return base::Fail(std::move(checked).error());
      return next(ctx, request, stream);
    };
  }

 private:
  base::Result<void> Check(const connect::AnyRequest& request) const {
    auto it = endpoint_->routes_.find(request.spec().procedure);
    if (it == endpoint_->routes_.end()) return base::Ok();
    return CheckLimit(it->second, request.any_msg());
  }

  Endpoint* endpoint_;
};

// Counts the calls under way, and turns new ones away once closing began.
class Endpoint::Front final : public connect::HttpHandler {
 public:
  Front(Endpoint* endpoint, std::shared_ptr<connect::Router> router) : endpoint_(endpoint), router_(std::move(router)) {}

  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    {
      // Testing closing_ and raising calls_ under one lock means a call is either counted before
      // Close starts to wait or turned away. The refusal returns before the count goes up, so
      // nothing has to be undone.
      std::lock_guard lock(endpoint_->mu_);
      if (endpoint_->closing_) {
        response.WriteHeader(503);
        (void)response.Write("the host endpoint is closing\n");
        return;
      }
      ++endpoint_->calls_;
    }
    auto share = std::make_shared<CallShare>();
    // Set up before the router runs, so that leaving this function by whatever path undoes the
    // count. The share is released first: once Close sees zero calls, none of them still touches
    // shares_. Notifying under the lock keeps Close from going on, and the endpoint from being
    // destroyed, while idle_ is in use here.
    base::ScopeExit done([endpoint = endpoint_, &share = *share] {
      share.held.Release();
      std::lock_guard lock(endpoint->mu_);
      if (--endpoint->calls_ == 0) endpoint->idle_.notify_all();
    });
    // Guard finds the holder through this context value, so it must be set before the router is
    // called.
    request.context = base::WithValue(request.context, &kCallShare, share);
    router_->ServeHTTP(request, response);
  }

 private:
  Endpoint* endpoint_;
  std::shared_ptr<connect::Router> router_;
};

// shares_ reads options_, not the moved-from parameter; this relies on options_ being declared
// before it.
Endpoint::Endpoint(EndpointOptions options, Callers callers, std::vector<Route> routes)
    : options_(std::move(options)), callers_(callers), shares_(options_.Share) {
  // std::move is only a cast here, so Procedure() still reads a whole route. If two rows had the
  // same procedure, emplace would keep the first.
  for (Route& route : routes) routes_.emplace(route.Procedure(), std::move(route));
}

// The server's callbacks use mu_, idle_ and serveError_, which are declared after server_ and
// would be destroyed before it. Closing it in the body happens while they still exist. After
// Endpoint::Close this is a second Close of the same server.
Endpoint::~Endpoint() {
  if (server_) server_->Close();
}

base::Result<std::unique_ptr<Endpoint>> Endpoint::Open(const base::Context&, const EndpointOptions& options,
                                                       Callers callers) {
  auto split = SplitAddress(options.Address);
  if (!split) return base::Fail(base::Errorf("host endpoint address %q: %w", options.Address, split.error()));
  // The host must be a numeric address: one that doesn't parse gets the same error as one outside
  // loopback. This comes before anything is built or listens.
  const auto ip = base::ParseIP(split->first);
  if (!ip || base::ClassifyIP(*ip) != base::AddressClass::kLoopback) {
    return base::Fail(base::Errorf("%w: %q", ErrNotLoopback(), options.Address));
  }
  auto routes = EndpointRoutes();
  if (!routes) return base::Fail(std::move(routes).error());
  // The constructor is private, so make_unique can't reach it. The guard, the callbacks and the
  // queue service keep the raw pointer self, which stays good when the unique_ptr is moved,
  // because the object itself stays put.
  std::unique_ptr<Endpoint> endpoint(new Endpoint(options, callers, std::move(*routes)));
  Endpoint* self = endpoint.get();

  // Each method's body is read up to what it may carry.
  auto most = [self](const connect::Spec& spec) -> size_t {
    auto it = self->routes_.find(spec.procedure);
    return it != self->routes_.end() ? vault::MostBytes(it->second.Body) : 0;
  };
  // One Guard serves all the handlers below. A service mounted without these options would be
  // reached with no token, share or batch check.
  const std::vector<connect::Option> checks = {connect::WithInterceptors({std::make_shared<Guard>(self)}),
                                               connect::WithReadMaxBytesOf(most)};

  auto router = std::make_shared<connect::Router>();
  router->Mount(q1c::NewHostDependencyServiceHandler(NewModelFileService(callers.Lent), checks));
  router->Mount(q1c::NewHostConnectionServiceHandler(NewConnectionService(callers.Lent), checks));
  router->Mount(vault::NewHandler(callers.Lent, checks, NewVaultCalls(callers.Lent)));
  router->Mount(q1c::NewHostStoreServiceHandler(NewStoreService(callers.Lent), checks));
  router->Mount(q1c::NewHostTextServiceHandler(NewTextService(callers.Lent), checks));
  // The queue service works on the endpoint's own tasks_, the same object that ClearPluginTasks
  // clears when a plugin stops.
  router->Mount(q1c::NewHostQueueServiceHandler(NewQueueService(callers.Lent, callers.Leases, &self->tasks_), checks));
  router->Mount(q1c::NewHostSearchServiceHandler(NewSearchService(callers.Lent), checks));
  router->Mount(q1c::NewPluginToolServiceHandler(NewToolService(callers.Tools, callers.Lent), checks));
  router->Mount(q1c::NewHostWindowServiceHandler(NewWindowService(callers.Lent), checks));
  router->Mount(q1c::NewPluginHealthServiceHandler(NewHealthService(callers.Lent), checks));
  router->Mount(q1c::NewPluginServiceHandler(NewPluginService(callers.Lent), checks));
  router->Mount(q1c::NewLogServiceHandler(NewLogService(callers.Lent), checks));

  connect::LoopbackServer::Options serve;
  serve.host = split->first;
  serve.port = split->second;
  serve.header_timeout = std::chrono::seconds(10);
  serve.max_handlers = options.Handlers;
  serve.close_timeout = options.CloseGrace;
  // Called by the server and takes mu_, so the server must not be closed with mu_ held.
  serve.on_stop = [self](const base::Error& err) {
    std::lock_guard lock(self->mu_);
    self->serveError_ = err;
  };
  // Requests may arrive before server_ is assigned below, so what Front and Guard read has to be
  // complete by now. If starting fails, the endpoint is destroyed with server_ still null.
  auto server = connect::LoopbackServer::Start(std::make_shared<Front>(self, std::move(router)), std::move(serve));
  if (!server) return base::Fail(base::Errorf("listen for plugins: %w", server.error()));
  endpoint->server_ = std::move(*server);
  return endpoint;
}

int Endpoint::GetPort() const { return server_ ? server_->port() : 0; }

// The scheme must match exactly: "Bearer abc" yields the token "abc", "bearer abc" is refused. A
// wrong header, a missing Identity and an unknown token give the same error, so the caller can't
// tell them apart; the lookup's own error is dropped.
base::Result<std::string> Endpoint::Authenticate(std::string_view authorization) const {
  constexpr std::string_view kBearer = "Bearer ";
  if (!authorization.starts_with(kBearer) || callers_.Identity == nullptr) return base::Fail(ErrNoRunningPlugin());
  auto plugin = callers_.Identity->GetPluginIDByToken(authorization.substr(kBearer.size()));
  if (!plugin) return base::Fail(ErrNoRunningPlugin());
  return *plugin;
}

// The token comes first, so an unknown caller is told it is unauthenticated, not that it lacks a
// permission. Success there also proves that Identity isn't null for the next call.
base::Result<std::string> Endpoint::Authorize(std::string_view authorization, std::string_view permission) const {
  auto plugin = Authenticate(authorization);
  if (!plugin) return plugin;
  if (auto granted = callers_.Identity->CheckPluginPermission(*plugin, permission); !granted) {
    return base::Fail(connect::WrapError(connect::Code::kPermissionDenied,
                                         base::Errorf("plugin %s: %w", *plugin, granted.error())));
  }
  return plugin;
}

base::Result<void> Endpoint::Close(const base::Context& ctx) {
  bool overran = false;
  {
    std::unique_lock lock(mu_);
    closing_ = true;
    // wait_for returns the predicate's last value, which is also true when the context has ended,
    // so calls_ is tested again. With two calls running and an ended context the wait returns true
    // at once, yet calls_ > 0 still makes this an overrun.
    overran = !idle_.wait_for(lock, options_.CloseGrace, [&] { return calls_ == 0 || ctx.Done(); }) || calls_ > 0;
  }
  // Done with mu_ released, because calls that are finishing and on_stop need it.
  server_->Close();
  // Locked again, since on_stop may write serveError_ from another thread. An overrun is reported
  // ahead of a serving error.
  std::lock_guard lock(mu_);
  if (overran) {
    return base::Fail(base::Errorf("close host endpoint: %w",
                                   base::NewError(base::ErrorCode::kDeadlineExceeded,
                                                  "calls still running when the close grace ran out")));
  }
  if (serveError_) return base::Fail(base::Errorf("serve host endpoint: %w", serveError_));
  return base::Ok();
}

// A destructor can't report the result, so it is dropped. If Close has already run, the slot is
// empty and this does nothing.
Server::~Server() { (void)Close(base::Context::Background()); }

// mu_ is held through the whole opening, so two plugin starts at once can't open two endpoints:
// the second waits and gets the first one's port.
base::Result<int> Server::Open(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (endpoint_) return endpoint_->GetPort();
  // Zero is no failure: nothing is kept, so a later start tries again once a main service is lent.
  if (callers_.Lent == nullptr || !callers_.Lent->Get()->HasMainService()) return 0;
  auto opened = Endpoint::Open(ctx, options_, callers_);
  if (!opened) return base::Fail(std::move(opened).error());
  endpoint_ = std::move(*opened);
  return endpoint_->GetPort();
}

int Server::GetPort() const {
  std::lock_guard lock(mu_);
  return endpoint_ ? endpoint_->GetPort() : 0;
}

void Server::ClearPlugin(const std::string& pluginID) {
  {
    // The lock covers the endpoint slot alone; the lent set is dealt with after it is released.
    std::lock_guard lock(mu_);
    if (endpoint_) endpoint_->ClearPluginTasks(pluginID);
  }
  if (callers_.Lent == nullptr) return;
  auto lent = callers_.Lent->Get();
  // The pass stays held while the work queue is cleared. If it can't be had, that step is skipped,
  // but the vault locks below are released all the same.
  if (auto pass = lent->Borrow(); pass && lent->Work != nullptr) lent->Work->ClearPlugin(pluginID);
  // A stopped plugin's vault locks go with it, so a waiting LockVault needs
  // no timer.
  if (lent->Vault && lent->Vault->locks) lent->Vault->locks->ReleaseHolder(pluginID);
}

base::Result<void> Server::Close(const base::Context& ctx) {
  std::unique_ptr<Endpoint> endpoint;
  {
    std::lock_guard lock(mu_);
    // Moved out under the lock and closed outside it, so GetPort and ClearPlugin don't wait out
    // the grace. A second Close finds the slot empty and succeeds.
    endpoint = std::move(endpoint_);
  }
  if (!endpoint) return base::Ok();
  return endpoint->Close(ctx);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
