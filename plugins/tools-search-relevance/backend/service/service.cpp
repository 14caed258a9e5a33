/*
 * Joins the floors to the plugin server: it makes the host clients, serves four JSON calls and
 * turns index-changed events into calibrations in the background. Mount registers the event
 * handler and then lets MountApp build the floors and hand them to App, which the routes, the
 * event handler and the close handler share. A call runs on its request's context and passes its
 * errors through ConvertError. An event gets a thread with a time limit of its own, and that
 * thread asks for the process's release when it is done. Stop cancels and joins these threads, so
 * it has to run before App's parts go away.
 */
#include "tools-search-relevance/backend/service/service.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/process/process.h"
#include "plugin/sdk/server/api.h"
#include "tools-search-relevance/backend/internal/adapter/floorrecords/floorrecords.h"
#include "tools-search-relevance/backend/usecase/relevance/floors.h"

namespace quorl::plugins::tools_search_relevance::backend::service {

namespace host = plugin::sdk::host;
namespace server = plugin::sdk::server;
namespace relevance = usecase::relevance;
namespace floorrecords = internal::adapter::floorrecords;
using nlohmann::json;

namespace {

// Reporting and finishing use the same id, so a calibration that succeeds ends the task an earlier
// failure reported.
constexpr std::string_view kTaskID = "calibrating the search";
// A calibration on a model that runs on the processor takes far longer than
// the host waits for an event; it runs on a context of its own this long.
constexpr std::chrono::seconds kEnsureBound{120};

// Lets the floor records read and write through the store client without knowing the host. The
// client it is given is already bound to one vault, so names need no vault in them.
class StoreFolder final : public floorrecords::Folder {
 public:
  explicit StoreFolder(host::StoreClient store) : store_(std::move(store)) {}
  base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const override {
    return store_.Read(ctx, name);
  }
  base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string bytes) const override {
    return store_.Write(ctx, name, std::move(bytes));
  }

 private:
  host::StoreClient store_;
};

struct Empty {};
// Null or any object will do, and fields in it are ignored; an array, string or number throws, so
// a malformed request is not mistaken for an empty one.
[[maybe_unused]] void from_json(const json& j, Empty&) {
  if (!j.is_object() && !j.is_null()) throw json::type_error::create(302, "the request is not a JSON object", &j);
}
struct SetFloorRequest {
  bool isManual = false;
  double floor = 0;
};
// A field that is absent or null keeps its default, so {} reads as isManual false and floor 0. A
// value of the wrong type makes get_to throw. The range of the floor is not checked here.
[[maybe_unused]] void from_json(const json& j, SetFloorRequest& r) {
  if (j.is_null()) return;
  if (!j.is_object()) throw json::type_error::create(302, "the request is not a JSON object", &j);
  if (auto it = j.find("isManual"); it != j.end() && !it->is_null()) it->get_to(r.isManual);
  if (auto it = j.find("floor"); it != j.end() && !it->is_null()) it->get_to(r.floor);
}
struct ProbeFloorRequest {
  std::string query;
};
[[maybe_unused]] void from_json(const json& j, ProbeFloorRequest& r) {
  if (j.is_null()) return;
  if (!j.is_object()) throw json::type_error::create(302, "the request is not a JSON object", &j);
  if (auto it = j.find("query"); it != j.end() && !it->is_null()) it->get_to(r.query);
}

// A source other than the three tested leaves "default". The "calibration" key is present only
// when the state holds a calibration, so a reader has to test for it.
json ConvertState(const relevance::State& s) {
  const char* source = "default";
  if (s.Source == relevance::Source::kManual) source = "manual";
  if (s.Source == relevance::Source::kCalibrated) source = "calibrated";
  if (s.Source == relevance::Source::kModel) source = "model";
  json out = json::object();
  out["floor"] = s.Floor;
  out["source"] = source;
  out["model"] = s.Model;
  out["automaticFloor"] = s.AutomaticFloor;
  out["isManual"] = s.IsManual;
  out["manualFloor"] = s.ManualFloor;
  if (s.Calibration) {
    const auto& c = *s.Calibration;
    const int64_t ns = c.CalibratedTime.UnixNanos();
    json cal = json::object();
    cal["median"] = c.Median;
    cal["spread"] = c.Spread;
    cal["histogram"] = c.Histogram;
    cal["queryCount"] = c.QueryCount;
    cal["chunkCount"] = c.ChunkCount;
    // Whole seconds rounded down, also before 1970, where plain division would round towards zero:
    // -1,500,000,000 ns gives -(2,499,999,999 / 1,000,000,000) = -2, and exactly -1,000,000,000 ns
    // gives -1.
    cal["calibratedAt"] = ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
    out["calibration"] = std::move(cal);
  }
  return out;
}

}  // namespace

// The first match decides, and base::Is also finds an error that has been wrapped, so callers may
// add context without changing the code. Anything not listed ends as "internal".
base::Error ConvertError(const base::Error& err) {
  auto is = [&](const base::Error& e) { return base::Is(err, e); };
  if (is(relevance::ErrNotStarted())) return server::NewAPIError("unavailable", "the plugin is not ready");
  if (is(host::ErrInvalidFloor())) return server::NewAPIError("invalid_argument", err.Message());
  // The request was sound but the state it relied on does not hold: the model changed, or there is
  // no vault.
  if (is(relevance::ErrModelChanged()) || is(host::ErrRecipeMismatch()) || is(host::domain::ErrNoVault())) {
    return server::NewAPIError("failed_precondition", err.Message());
  }
  // A cancelled or timed-out call counts as unavailable, together with a missing model and a
  // failed embedding.
  if (is(host::ErrNoEmbeddingModel()) || is(host::ErrEmbeddingFailed()) || is(base::ErrCanceled()) ||
      is(base::ErrDeadlineExceeded())) {
    return server::NewAPIError("unavailable", err.Message());
  }
  if (is(host::domain::ErrNoPermission())) return server::NewAPIError("permission_denied", err.Message());
  if (is(host::domain::ErrVaultNotListed())) return server::NewAPIError("not_found", err.Message());
  return server::NewAPIError("internal", err.Message());
}

namespace {

// The process's parts: made at mount, shared with the routes and the
// event handler, which the server keeps until it ends.
class App {
 public:
  // Destroying a std::thread that is still joinable ends the process, so the workers are joined
  // here as well. Stop may run twice: the second time it finds no workers left.
  ~App() { Stop(); }

  // Until this has run, GetFloors gives null: the routes answer that the plugin is not ready, and
  // Ensure does nothing.
  void Start(std::unique_ptr<relevance::Floors> floors, host::QueueClient queue,
             std::unique_ptr<plugin::sdk::process::Client> releaser) {
    std::lock_guard lock(mu_);
    releaser_ = std::move(releaser);
    floors_ = std::move(floors);
    queue_ = std::make_unique<host::QueueClient>(std::move(queue));
  }
  // The lock covers reading the pointer, not the use of the floors. App keeps ownership, so the
  // pointer is good for as long as App lives and Start is not called again.
  relevance::Floors* GetFloors() {
    std::lock_guard lock(mu_);
    return floors_.get();
  }

  // The event is answered at once; the calibration it may start runs on
  // its own bounded context, and the release is asked for when it ends.
  base::Result<void> HandleEvent(const base::Context&, std::string_view event) {
    constexpr std::string_view kPrefix = "onIndexChanged:";
    std::string vault;
    // "onIndexChanged:V1" gives "V1". The bare prefix or another event leaves the name empty,
    // which skips the calibration but not the release.
    if (event.starts_with(kPrefix) && event.size() > kPrefix.size()) vault = std::string(event.substr(kPrefix.size()));
    std::lock_guard lock(mu_);
    // Tested under the lock that Stop sets it under, so no worker can be added after Stop has
    // taken the list and then be left unjoined.
    if (stopped_) return base::Ok();
    // Derived from root_ and not from the event's own context, which belongs to a call that is
    // answered at once; Stop can still cancel it through root_.
    auto [ctx, cancel] = base::WithTimeout(root_, kEnsureBound);
    // The thread uses this without owning it, which holds because Stop joins the workers before
    // App is gone. The context, its cancel function and the vault are copied, as the locals end
    // with this call.
    workers_.emplace_back([this, ctx, cancel, vault] {
      // The result is dropped because there is no caller left to give it to; Ensure has already
      // reported a failure to the host's queue.
      if (!vault.empty()) (void)Ensure(ctx, vault);
      // Runs whatever Ensure returned, once per worker, and before cancel() because it uses the
      // same context.
      plugin::sdk::process::ReleaseAndLog(ctx, releaser_.get());
      cancel();
    });
    return base::Ok();
  }

  void Stop() {
    std::vector<std::thread> workers;
    {
      // The list is taken under the lock but joined outside it: a worker calls GetFloors, which
      // needs the same lock, so joining while holding it could wait for ever.
      std::lock_guard lock(mu_);
      stopped_ = true;
      workers.swap(workers_);
    }
    // Cancelling comes before joining; otherwise a stop could wait out the 120 seconds of a
    // running calibration.
    cancelRoot_();
    for (auto& w : workers) w.join();
  }

 private:
  base::Result<void> Ensure(const base::Context& ctx, const std::string& vault) {
    relevance::Floors* floors = GetFloors();
    if (!floors) return base::Ok();
    auto ensured = floors->Ensure(ctx, vault);
    if (!ensured) {
      // A stop or a timeout is returned without a report, so it does not show up as a failed task.
      if (base::Is(ensured.error(), base::ErrCanceled()) || base::Is(ensured.error(), base::ErrDeadlineExceeded())) {
        return ensured;
      }
      host::Task task{.ID = std::string(kTaskID), .Title = "Calibrating the search", .Detail = "", .CompletedCount = 0,
                      .TotalCount = 0, .Unit = host::Unit::kThings, .FailureReason = ensured.error().Message(),
                      .IsUserStarted = false};
      auto reported = queue_->ReportTask(ctx, task);
      if (!reported) {
        // Both errors are kept, so the failed report does not hide why the calibration failed.
        return base::Fail(base::Join({ensured.error(), base::Errorf("report the task of the calibration: %w",
                                                                    reported.error())}));
      }
      return ensured;
    }
    // Sent after every success of Ensure, also when it had nothing new to calibrate, so an earlier
    // failure does not stay on show.
    auto finished = queue_->FinishTask(ctx, kTaskID);
    if (!finished) return base::Fail(base::Errorf("finish the task of the calibration: %w", finished.error()));
    return base::Ok();
  }

  std::unique_ptr<plugin::sdk::process::Client> releaser_;
  std::mutex mu_;
  std::unique_ptr<relevance::Floors> floors_;
  std::unique_ptr<host::QueueClient> queue_;
  // Has to stay above root_ and cancelRoot_: members are initialized in the order they are
  // declared, and both copy from this pair.
  std::pair<base::Context, base::CancelFunc> rootPair_ = base::WithCancel(base::Context::Background());
  base::Context root_ = rootPair_.first;
  base::CancelFunc cancelRoot_ = rootPair_.second;
  bool stopped_ = false;
  std::vector<std::thread> workers_;
};

// Makes the clients, starts App and adds the routes, in that order. A client that fails returns
// before Start, so App gets its parts together or not at all.
base::Result<void> MountApp(server::Server& s, const host::Hosts& hosts, std::shared_ptr<App> app) {
  // Without the host's endpoint its own error says why; with it, a client
  // that cannot be made leaves the plugin without a part it needs.
  QUORL_RETURN_IF_ERROR(hosts.Endpoint());
  auto vaults_made = hosts.Vaults();
  auto search_made = hosts.Search();
  auto store_made = hosts.Store();
  auto queue_made = hosts.Queue();
  if (!vaults_made || !search_made || !store_made || !queue_made) return base::Fail(relevance::ErrNoHostParts());
  host::Client vaults = std::move(*vaults_made);
  host::SearchClient search = std::move(*search_made);
  host::StoreClient store = std::move(*store_made);
  host::QueueClient queue = std::move(*queue_made);
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<plugin::sdk::process::Client> releaser, hosts.Process());
  // Called with a vault's name to make the ports for that vault. The clients are captured by value
  // because the function outlives this call, and each port gets an object of its own to own.
  relevance::Open open = [vaults, search, store](const std::string& vault) {
    host::domain::VaultID id(vault);
    return relevance::Ports{std::make_unique<host::SearchClient>(search.With(id)),
                            std::make_unique<host::SearchClient>(search.With(id)),
                            std::make_unique<host::Client>(vaults.With(id)),
                            floorrecords::New(std::make_unique<StoreFolder>(store.With(id)))};
  };
  app->Start(std::make_unique<relevance::Floors>(std::move(open), relevance::Calibrator(plugin::sdk::clock::System())),
             std::move(queue), std::move(releaser));
  // The handler shares ownership of App, so App is still there when the server closes and the
  // workers are joined then.
  s.OnClose([app] {
    app->Stop();
    return base::Ok();
  });

  auto api = s.NewAPI(kServiceName);
  // Looks the floors up on each call and gives an error already in API form, which the routes
  // return as it is.
  auto floors = [app]() -> base::Result<relevance::Floors*> {
    relevance::Floors* f = app->GetFloors();
    if (!f) return base::Fail(ConvertError(relevance::ErrNotStarted()));
    return f;
  };
  server::Handle<Empty, json>(api, "GetFloor", [floors](const base::Context& ctx, const Empty&) -> base::Result<json> {
    QUORL_ASSIGN_OR_RETURN(relevance::Floors * f, floors());
    auto state = f->Get(ctx, "");
    if (!state) return base::Fail(ConvertError(state.error()));
    return ConvertState(*state);
  });
  server::Handle<Empty, json>(api, "CalibrateFloor", [floors](const base::Context& ctx, const Empty&) -> base::Result<json> {
    QUORL_ASSIGN_OR_RETURN(relevance::Floors * f, floors());
    auto done = f->Calibrate(ctx, "");
    if (!done) return base::Fail(ConvertError(done.error()));
    json out = json::object();
    // Too few notes or no vectors are ordinary outcomes: the state is sent with them, and the call
    // succeeds.
    out["outcome"] = done->first == relevance::Outcome::kCalibrated ? "calibrated"
                     : done->first == relevance::Outcome::kNoVectors ? "no-vectors"
                                                                     : "too-few";
    out["state"] = ConvertState(done->second);
    return out;
  });
  server::Handle<SetFloorRequest, json>(
      api, "SetFloor", [floors](const base::Context& ctx, const SetFloorRequest& req) -> base::Result<json> {
        QUORL_ASSIGN_OR_RETURN(relevance::Floors * f, floors());
        auto state = f->Set(ctx, "", req.isManual, req.floor);
        if (!state) return base::Fail(ConvertError(state.error()));
        return json{{"state", ConvertState(*state)}};
      });
  server::Handle<ProbeFloorRequest, json>(
      api, "ProbeFloor", [floors](const base::Context& ctx, const ProbeFloorRequest& req) -> base::Result<json> {
        QUORL_ASSIGN_OR_RETURN(relevance::Floors * f, floors());
        auto probe = f->ProbeQuery(ctx, "", req.query);
        if (!probe) return base::Fail(ConvertError(probe.error()));
        json out = json::object();
        out["bestSimilarity"] = probe->BestSimilarity;
        out["floor"] = probe->Floor;
        out["doesPass"] = probe->DoesPass;
        return out;
      });
  return api.Err();
}

}  // namespace

// The event handler is registered before the clients are made and keeps its own share of App, so
// App outlives this function even though the pointer is moved into MountApp.
base::Result<void> Mount(server::Server& s, const host::Hosts& hosts) {
  auto app = std::make_shared<App>();
  s.OnEvent([app](const base::Context& ctx, std::string_view event) { return app->HandleEvent(ctx, event); });
  return MountApp(s, hosts, std::move(app));
}

}  // namespace quorl::plugins::tools_search_relevance::backend::service
