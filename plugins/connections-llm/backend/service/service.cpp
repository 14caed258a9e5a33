/*
 * Builds the service and connects it to the plugin server. Mount reads the environment and the
 * hosts into Options, Service::New creates the key store, the gateway and then the use cases that
 * borrow them, and Mount registers the settings hook, the closer and the provider on the server.
 * Failures travel the other way: the gateway calls ReportFailure, which limits the rate and writes
 * through the log function that Mount supplied.
 */
#include "connections-llm/backend/service/service.h"

#include "base/format.h"
#include "base/json.h"
#include "connections-llm/backend/service/roles.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/cache/folders.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/server/logs/logs.h"

namespace quorl::plugins::connections_llm::backend::service {

namespace openaiapi = internal::adapter::openaiapi;

namespace {

// Failed requests of a service that is down come in bursts; the host log
// gets one entry per this span.
constexpr std::chrono::milliseconds kLogSpan{250};

}  // namespace

base::Result<std::unique_ptr<Service>> Service::New(Options options) {
  auto s = std::unique_ptr<Service>(new Service());
  s->clock_ = options.clock != nullptr ? options.clock : &plugin::sdk::clock::System();
  // The writer is moved out of options here, so the check below has to look at the member.
  s->log_ = std::move(options.log);
  QUORL_ASSIGN_OR_RETURN(s->keyer_, internal::adapter::listkey::Keyer::Open(options.folder));
  QUORL_ASSIGN_OR_RETURN(s->gateway_, openaiapi::Gateway::New(*s->clock_, {.resolver = options.resolver}));
  if (s->log_) {
    // The raw pointer is enough because the service owns the gateway that stores this callback.
    s->gateway_->SetFailureReporter(
        [self = s.get()](const base::Context& ctx, std::string_view operation, std::string_view kind, int status) {
          self->ReportFailure(ctx, operation, kind, status);
        });
  }
  // The use cases borrow the gateway and the limits by plain pointer. Both are declared before
  // them in the class, so they are destroyed after them; keep that order.
  QUORL_ASSIGN_OR_RETURN(s->completion_, usecase::completion::Completion::New(s->gateway_.get(), &s->limits_));
  QUORL_ASSIGN_OR_RETURN(s->embedding_, usecase::embedding::Embedding::New(s->gateway_.get(), &s->limits_));
  QUORL_ASSIGN_OR_RETURN(s->reranking_, usecase::reranking::Reranking::New(s->gateway_.get(), &s->limits_));
  QUORL_ASSIGN_OR_RETURN(s->models_, usecase::models::Models::New(s->gateway_.get(), &s->limits_, s->keyer_.get(),
                                                                  openaiapi::ReportListError,
                                                                  {.folder = options.folder, .clock = s->clock_}));
  return s;
}

base::Result<void> Service::Close() {
  gateway_->Close();
  return base::Ok();
}

// Entries that come too early are dropped, not queued. With failures at 0, 100 and 250 ms, the
// first and third are written: 100 is below the span, 250 is not.
void Service::ReportFailure(const base::Context& ctx, std::string_view operation, std::string_view kind, int status) {
  {
    // The lock covers only the time check, so a slow log write does not hold up other failing
    // requests. The time is stored before the write, so a failed write uses up the span too.
    std::lock_guard lock(log_mu_);
    const base::Time now = clock_->Now();
    if (!last_log_.IsZero() && now.Sub(last_log_) < kLogSpan) return;
    last_log_ = now;
  }
  // The entry names the request, never the key, address, model or texts.
  const std::map<std::string, std::string> properties = {
      {"operation", base::JsonString(operation)},
      {"failure", base::JsonString(kind)},
      {"status", std::to_string(status)},
  };
  // Detached from the request's cancellation, so the entry can still be written when the caller
  // has given up, but limited to 250 ms of its own.
  auto [bounded, cancel] = base::WithTimeout(base::WithoutCancel(ctx), kLogSpan);
  if (!log_(bounded, "Connection request failed", properties)) openaiapi::ReportLogError();
  cancel();
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts) {
  Options options;
  if (auto folder = plugin::sdk::cache::GetPluginDir()) options.folder = *folder;
  if (auto client = hosts.Logs()) {
    std::shared_ptr<plugin::sdk::server::logs::Client> logs = std::move(*client);
    options.log = [logs](const base::Context& ctx, const std::string& message,
                         const std::map<std::string, std::string>& properties) -> base::Result<void> {
      plugin::sdk::server::logs::Properties values;
      for (const auto& [k, v] : properties) {
        auto parsed = base::ParseJson(v);
        values[k] = parsed ? std::move(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
      }
      return logs->Write(ctx, static_cast<int>(plugin::sdk::server::logs::Level::kWarning), message, values);
    };
  }
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<Service> built, Service::New(std::move(options)));
  // Shared by the settings hook and the closer, which the server keeps until
  // it closes; the service must live as long as either.
  std::shared_ptr<Service> service = std::move(built);
  server.SetUpdateConfig([service](const plugin::sdk::server::ConfigValues& values) {
    service->Configure(values);
  });
  server.OnClose([service] { return service->Close(); });
  plugin::sdk::connection::Mount(server, NewProvider(service));
  return base::Ok();
}

}  // namespace quorl::plugins::connections_llm::backend::service
