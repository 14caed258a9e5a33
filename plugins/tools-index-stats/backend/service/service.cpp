/*
 * Serves the index statistics as JSON: Mount builds one Stats object over the host's search client
 * and registers two callbacks that share it. One passes new settings to Configure, the other
 * answers GetStats by calling Get, then ToStats on success or ConvertError on failure.
 */
#include "tools-index-stats/backend/service/service.h"

#include <memory>

#include "base/format.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/server/api.h"

namespace quorl::plugins::tools_index_stats::backend::service {

namespace host = plugin::sdk::host;
namespace server = plugin::sdk::server;
using nlohmann::json;

namespace {

struct GetStatsRequest {};
// Any JSON object, or an empty body, will do.
[[maybe_unused]] void from_json(const json& j, GetStatsRequest&) {
  // Null is let through beside objects so that a call without a body still works; an array, a
  // number or a string throws.
  if (!j.is_object() && !j.is_null()) throw json::type_error::create(302, "the request is not a JSON object", &j);
}

// The client and the use case live as long as the server serves.
struct Parts {
  // Must stay declared before stats: members are built in declaration order, and stats keeps a
  // reference to this one. For the same reason a Parts must not be copied or moved once built.
  host::SearchClient index;
  usecase::indexstats::Stats stats;
  explicit Parts(host::SearchClient client)
      : index(std::move(client)), stats(index, plugin::sdk::clock::System()) {}
};

}  // namespace

json ToStats(const usecase::indexstats::Result& r) {
  json kinds = json::array();
  for (const auto& k : r.Kinds) kinds.push_back({{"kind", k.Kind}, {"sources", k.Sources}, {"chunks", k.Chunks}});
  json out = {{"vectors", r.Vectors},     {"chunks", r.Chunks},   {"waiting", r.Waiting},
              {"sources", r.Sources},     {"kinds", std::move(kinds)},
              {"model", r.Model},         {"recipe", r.Recipe},   {"dimensions", r.Dimensions},
              {"profile", r.Profile},     {"threads", r.Threads}};
  // Tests whether a speed exists, not its value, so a measured 0.0 is still written.
  if (r.Speed) out["speed"] = *r.Speed;
  if (!r.ChangedAt.empty()) out["changedAt"] = r.ChangedAt;
  out["databaseBytes"] = r.DatabaseBytes;
  out["vectorBytes"] = r.VectorBytes;
  return out;
}

// Known causes become API errors with a code, carrying the message unchanged; the rest is wrapped
// with %w, so the cause stays attached.
base::Error ConvertError(const base::Error& err) {
  if (base::Is(err, host::ErrNoEmbeddingModel()) || base::Is(err, host::domain::ErrNoVault())) {
    return server::NewAPIError("failed_precondition", err.Message());
  }
  if (base::Is(err, host::domain::ErrNoPermission())) return server::NewAPIError("permission_denied", err.Message());
  return base::Errorf("read the index statistics: %w", err);
}

base::Result<void> Mount(server::Server& s, const host::Hosts& hosts) {
  QUORL_ASSIGN_OR_RETURN(host::SearchClient search, hosts.Search());
  // Shared ownership keeps the client and Stats alive for as long as either callback exists, after
  // Mount has returned.
  auto parts = std::make_shared<Parts>(std::move(search));
  s.SetUpdateConfig([parts](const server::ConfigValues& values) { parts->stats.Configure(values); });
  auto api = s.NewAPI(kServiceName);
  server::Handle<GetStatsRequest, json>(api, "GetStats",
                                        [parts](const base::Context& ctx, const GetStatsRequest&) -> base::Result<json> {
                                          auto got = parts->stats.Get(ctx);
                                          if (!got) return base::Fail(ConvertError(got.error()));
                                          return ToStats(*got);
                                        });
  return api.Err();
}

}  // namespace quorl::plugins::tools_index_stats::backend::service
