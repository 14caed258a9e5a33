/*
 * Answers which models a service offers and which reasoning levels a model has. ListModels looks
 * in the cache first and, on a miss or a fresh query, goes through ListDirectly, where callers
 * with the same key share one gateway request. The cache and the map of running requests use the
 * same key from ListKey. Errors of a direct listing go back to the caller, while the cache reports
 * its own through the report function.
 */
#include "connections-llm/backend/usecase/models/models.h"

#include <algorithm>

#include "connections-llm/backend/domain/reasoning/reasoning.h"

namespace quorl::plugins::connections_llm::backend::usecase::models {

namespace {

// Stored carries the JSON mapping the cache file needs. Both conversions fill the fields by
// position, so a change of field order in either struct must be followed here and in FromStored.
std::vector<Stored> ToStored(const std::vector<messages::Option>& options) {
  std::vector<Stored> out;
  out.reserve(options.size());
  for (const auto& o : options) out.push_back({o.Value, o.Title, o.Group});
  return out;
}

std::vector<messages::Option> FromStored(const std::vector<Stored>& stored) {
  std::vector<messages::Option> out;
  out.reserve(stored.size());
  for (const auto& s : stored) out.push_back({s.value, s.title, s.group});
  return out;
}

plugin::sdk::cache::Options CacheOptions(const Options& options, const plugin::sdk::cache::ErrorSink* report) {
  plugin::sdk::cache::Options o;
  o.dir = options.folder;
  // Without a folder nothing is written to disk and lists live as long as this object.
  o.disk = !options.folder.empty();
  o.ttl = std::chrono::hours(24);
  // Lets an entry past its 24 hours be answered at once while the loader runs in the background.
  o.async = true;
  o.clock = options.clock;
  o.on_error = report;
  return o;
}

}  // namespace

base::Result<std::unique_ptr<Models>> Models::New(ports::Gateway* gateway, domain::limits::Limits* limits,
                                                  const ports::KeyDigest* digest,
                                                  std::function<void(const base::Error&)> report, Options options) {
  if (gateway == nullptr || limits == nullptr || digest == nullptr || !report) {
    // One message covers all four parts, a missing digest included.
    return base::Fail(base::NewError("models: a gateway, limits and a report function are required"));
  }
  return std::unique_ptr<Models>(new Models(*gateway, *limits, *digest, std::move(report), std::move(options)));
}

// The cache gets this object as its error sink. report_ is declared before lists_, so it is built
// before the cache and destroyed after it.
Models::Models(ports::Gateway& gateway, domain::limits::Limits& limits, const ports::KeyDigest& digest,
               std::function<void(const base::Error&)> report, Options options)
    : gateway_(gateway),
      limits_(limits),
      digest_(digest),
      report_(report),
      lists_(options.folder.empty() ? "" : "models", CacheOptions(options, this)) {}

Models::~Models() = default;

// Sorting makes the order of operations irrelevant: {"llm.complete", "llm.chat"} and the reverse
// both end in "llm.chat,llm.complete". Repeated operations are kept and do change the key. The
// model is left out, because the list does not depend on the one chosen.
std::string Models::ListKey(const messages::Call& call, const std::vector<std::string>& operations) const {
  std::vector<std::string> sorted = operations;
  std::ranges::sort(sorted);
  std::string joined;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) joined += ",";
    joined += sorted[i];
  }
  std::string key = call.Type;
  key.push_back('\0');
  key += call.Field("baseUrl");
  key.push_back('\0');
  key += digest_.Digest(call.Secret("apiKey"));
  key.push_back('\0');
  key += joined;
  return key;
}

base::Result<messages::ListedOptions> Models::ListModels(const base::Context& ctx, const messages::Call& call,
                                                         const messages::OptionsQuery& query) {
  const auto limit = limits_.Get(call.Type, call.Field("baseUrl"), call.Option("model"), "list");
  const std::string key = ListKey(call, query.Operations);
  if (!query.IsFresh) {
    // Without a loader this only looks. A miss then goes to ListDirectly, which runs under the
    // caller's own context and returns the error to them.
    auto stored = lists_.Get(ctx, key, nullptr);
    if (stored && *stored) {
      // Answers the stored list and, when it is old, refreshes it in the
      // background, on a task of its own that no caller's end cuts short.
      const std::vector<std::string> operations = query.Operations;
      // The loader may outlive this call, so it holds copies of the call, limit and operations and
      // uses the context it is given, not the caller's.
      auto again = lists_.Get(ctx, key, [this, call, limit, operations](const base::Context& load_ctx)
                                            -> base::Result<std::vector<Stored>> {
        QUORL_ASSIGN_OR_RETURN(auto listed, gateway_.ListModels(load_ctx, call, limit, operations));
        return ToStored(listed);
      });
      // The list found by the first look is the fallback when the second one fails or comes back
      // empty.
      const auto& value = again && *again ? **again : **stored;
      return messages::ListedOptions{FromStored(value), false};
    }
  }
  QUORL_ASSIGN_OR_RETURN(auto listed, ListDirectly(ctx, call, limit, query.Operations, key));
  return messages::ListedOptions{std::move(listed), false};
}

// The first caller for a key becomes the leader, enters a Flight and asks the gateway; later ones
// wait for its result. Fresh queries come here too, so they may join a listing already under way.
base::Result<std::vector<messages::Option>> Models::ListDirectly(const base::Context& ctx,
                                                                 const messages::Call& call,
                                                                 std::chrono::nanoseconds limit,
                                                                 const std::vector<std::string>& operations,
                                                                 const std::string& key) {
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(mu_);
    auto it = flights_.find(key);
    if (it == flights_.end()) {
      flight = std::make_shared<Flight>();
      flights_.emplace(key, flight);
      leader = true;
    } else {
      flight = it->second;
    }
  }
  if (!leader) {
    // A waiter whose own context ends leaves with that error, and the leader carries on.
    QUORL_RETURN_IF_ERROR(flight->done.Wait(ctx));
    // The leader's own end is no answer for a caller that is still waiting.
    const bool leader_cancelled =
        !flight->result && (base::Is(flight->result.error(), base::ErrCanceled()) ||
                            base::Is(flight->result.error(), base::ErrDeadlineExceeded()));
    if (!leader_cancelled) return flight->result;
    // Each such waiter asks with its own context, and its list is not put in the cache.
    return gateway_.ListModels(ctx, call, limit, operations);
  }
  auto listed = gateway_.ListModels(ctx, call, limit, operations);
  // Stored before the flight leaves the map, so a caller who comes after the erase can find the
  // list in the cache. An error stores nothing and leaves an earlier list in place.
  if (listed) lists_.Put(key, ToStored(*listed));
  {
    std::lock_guard lock(mu_);
    // The result must be set before Fire, because waiters read it as soon as they wake.
    flight->result = listed;
    flights_.erase(key);
  }
  flight->done.Fire();
  return listed;
}

std::vector<messages::Option> Models::ListReasoningLevels(const base::Context&, const messages::Call& call) const {
  std::vector<messages::Option> out;
  for (const auto& level : domain::reasoning::GetLevels(call.Type, call.Option("model"))) {
    out.push_back({level.Value, level.Title, ""});
  }
  return out;
}

}  // namespace quorl::plugins::connections_llm::backend::usecase::models
