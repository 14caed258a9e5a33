/*
 * Joins the settings file, the plugin registry, plugin activation and the cache storage into one
 * object that resolves connections, lists rows and runs model calls. Parts builds the pieces and
 * links them by raw pointers, so the order of its members is also their order of dependence. Calls
 * run under a context that ends with the caller's or with the connections' own. Plugin starts and
 * the outcomes of calls lead back into detection and the kept option lists. ConnectionNames lets
 * other code resolve through the current Connections under a lock.
 */
#include "core/kernel/container/hostservices/connections.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "core/kernel/domain/connection/fields.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"
#include "core/kernel/internal/adapter/plugin/roles/connection_types.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::container::hostservices {
namespace {

namespace dc = domain::connection;
namespace mc = domain::modelcall;
namespace uconn = usecase::connection;
namespace pb = internal::adapter::plugin::providerbridge;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace settings = adapter::settings;
namespace manifest = ::quorl::plugin::catalog::manifest;

// Detected connections and kept option lists in the plugins' cache storage;
// without it nothing is read and writes are dropped.
class StorageFiles final : public port::plugin::DetectionReads,
                           public port::plugin::DetectionWrites,
                           public usecase::rowoptions::ListFiles {
 public:
  // The storage is not owned and may be null, so each method tests it; when set, it must outlive
  // this object.
  explicit StorageFiles(const internal::adapter::plugin::storage::Storage* storage) : storage_(storage) {}
  std::optional<std::string> ReadDetectedConnections(const std::string& pluginID) const override {
    return storage_ ? storage_->ReadDetectedConnections(pluginID) : std::nullopt;
  }
  void WriteDetectedConnections(const std::string& pluginID, const std::string& bytes) const override {
    if (storage_) storage_->WriteDetectedConnections(pluginID, bytes);
  }
  std::optional<std::vector<dc::OptionList>> ReadOptionLists(const std::string& pluginID) override {
    return storage_ ? storage_->ReadOptionLists(pluginID) : std::nullopt;
  }
  void WriteOptionLists(const std::string& pluginID, const std::vector<dc::OptionList>& lists) override {
    if (storage_) storage_->WriteOptionLists(pluginID, lists);
  }

 private:
  const internal::adapter::plugin::storage::Storage* storage_;
};

class PushRevisions final : public usecase::rowoptions::ConfigRevisions {
 public:
  // Without a push, every plugin has the same empty revision.
  explicit PushRevisions(const internal::adapter::plugin::delivery::ConfigPush* push) : push_(push) {}
  std::string GetPluginConfigRevision(const std::string& pluginID) override {
    return push_ ? push_->GetPluginConfigRevision(pluginID) : std::string();
  }

 private:
  const internal::adapter::plugin::delivery::ConfigPush* push_;
};

class OptionListsPort final : public uconn::OptionLists {
 public:
  // The pointer is fetched on each use because this port exists before the row options do: they
  // are built from use cases that hold the port. While the getter gives null, both methods do
  // nothing.
  explicit OptionListsPort(std::function<usecase::rowoptions::RowOptions*()> get) : get_(std::move(get)) {}
  void DropConnection(const std::string& pluginID, const std::string& connectionID) override {
    if (auto* options = get_()) options->DropConnection(pluginID, connectionID);
  }
  void RefreshConnection(const std::string& connectionID) override {
    if (auto* options = get_()) options->RefreshConnection(connectionID);
  }

 private:
  std::function<usecase::rowoptions::RowOptions*()> get_;
};

// A plugin's stored setting values: its object in the settings file.
manifest::SettingValues StoredValues(const settings::File& file, const std::string& pluginID) {
  // A plugin missing from the file and one whose member is not an object both give an empty map,
  // the same as a plugin with nothing stored.
  manifest::SettingValues values;
  const auto found = file.Plugins.find(pluginID);
  if (found == file.Plugins.end() || !found->second.is_object()) return values;
  for (const auto& [key, value] : found->second.items()) values[key] = value;
  return values;
}

// The settings file's connections and the connection rows of the enabled
// plugins' settings (read as stored: a checked read of this window keeps
// no plugin's settings).
class SettingsRows final : public uconn::Repository,
                           public uconn::RowSettings,
                           public uconn::Uses,
                           public port::settings::SettingPlugins,
                           public port::settings::ConfigRefresh {
 public:
  // rows_ receives the addresses of repository_ and of this object, so repository_ must be
  // declared before rows_ and the object must not be moved. The registry is dereferenced without a
  // test and must be set; push may be null.
  SettingsRows(const ConnectionFile& file, const lifecycle::Registry* registry, settings::Detections* detected,
               internal::adapter::plugin::delivery::ConfigPush* push, port::settings::SettingRefresher* changed,
               std::function<void(const base::Error&)> report)
      : registry_(registry),
        push_(push),
        report_(std::move(report)),
        repository_(*file.store, changed),
        rows_(settings::ConnectionRowsSource{
            .Stored = file.store,
            .Connections = &repository_,
            .Detected = detected,
            .Plugins = this,
            .Declared = [registry](std::string_view owner) -> std::optional<std::vector<settings::Declared>> {
              return registry->GetPluginSettingDeclarations(std::string(owner));
            },
            .Refresh = push == nullptr ? nullptr : this,
        }),
        store_(file.store) {}

  std::vector<settings::PluginInfo> ListSettingPlugins() override {
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // free function.
    return hostservices::ListSettingPlugins(*registry_, *store_);
  }
  base::Result<void> RefreshConfig(const base::Context& ctx, const std::vector<std::string>& plugin_ids) override {
    // push_ is used without a test. The constructor keeps to that by giving rows_ no Refresh when
    // there is no push.
    return push_->Refresh(ctx, plugin_ids);
  }
  void ReportRefreshFailure(const base::Error& why) override {
    if (report_) report_(why);
  }
  base::Result<std::vector<dc::Connection>> ListConnections(const base::Context& ctx) override {
    return repository_.ListConnections(ctx);
  }
  base::Result<void> ChangeConnections(const base::Context& ctx, const uconn::ConnectionsChange& change) override {
    return repository_.ChangeConnections(ctx, change);
  }
  base::Result<dc::RowSetting> ReadRowSetting(const base::Context& ctx, const std::string& pluginID,
                                              const std::string& operation) override {
    return rows_.ReadRowSetting(ctx, pluginID, operation);
  }
  std::vector<uconn::PluginInfo> ListPlugins() override {
    std::vector<uconn::PluginInfo> out;
    for (const auto& plugin : registry_->GetPlugins()) {
      // Asked on each listing, so a plugin switched off is gone from the next one.
      if (!registry_->IsEnabled(plugin.Manifest.ID)) continue;
      out.push_back({plugin.Manifest.ID, plugin.Manifest.Name, plugin.Manifest.Permissions});
    }
    return out;
  }
  base::Result<std::vector<dc::Use>> ListUses(const base::Context& ctx, std::string_view id) override {
    return rows_.ListUses(ctx, id);
  }
  base::Result<void> Refresh(const base::Context& ctx, std::string_view id) override { return rows_.Refresh(ctx, id); }
  base::Result<void> RemoveRows(const base::Context& ctx, std::string_view id) override {
    return rows_.RemoveRows(ctx, id);
  }

 private:
  const lifecycle::Registry* registry_;
  internal::adapter::plugin::delivery::ConfigPush* push_;
  const std::function<void(const base::Error&)> report_;
  settings::ConnectionRepository repository_;
  settings::ConnectionRows rows_;
  settings::Store* store_;
};

}  // namespace

// Combines each manifest with the plugin's stored values: ResolveSettings works out the values in
// force, and ListSettings says from them which settings are shown or discovering. With
// enabled_only, plugins that are switched off are left out.
std::vector<settings::PluginInfo> ListSettingPlugins(const lifecycle::Registry& registry, settings::Store& store,
                                                     bool enabled_only) {
  // One read serves all plugins. If it fails, no error is returned and each plugin is resolved
  // from an empty set of stored values.
  const auto stored = store.ReadUncheckedFile(base::Context::Background());
  std::vector<settings::PluginInfo> out;
  for (const auto& plugin : registry.GetPlugins()) {
    const auto& m = plugin.Manifest;
    if (enabled_only && !registry.IsEnabled(m.ID)) continue;
    const manifest::SettingValues raw = stored ? StoredValues(*stored, m.ID) : manifest::SettingValues{};
    const manifest::SettingValues values = manifest::ResolveSettings(m, &raw);
    const auto shown = lifecycle::ListSettings(values, m);
    settings::PluginInfo info{m.ID, m.Name, {}};
    // Declared settings and their states are paired by position. The loop ends with the shorter
    // list: five settings and four states give four entries.
    for (size_t i = 0; i < m.Settings.size() && i < shown.size(); ++i) {
      info.Settings.push_back({m.Settings[i], shown[i].IsShown, shown[i].IsDiscovering, shown[i].ValueJSON});
    }
    out.push_back(std::move(info));
  }
  return out;
}

// Members are built in the order they are declared and destroyed in reverse. The use case for
// calls is declared last and so goes first, and the row options go before the lists, the sources
// and detection they work with. Pointers to members are handed out throughout, so a Parts must
// stay where it was built.
struct Connections::Parts {
  // The members after parts read it and not given, which has been moved from. The activation is
  // dereferenced here, so it must be set.
  explicit Parts(ConnectionParts given)
      : parts(std::move(given)),
        clock(parts.clock != nullptr ? parts.clock : &realClock),
        types(parts.plugins.registry),
        files(parts.plugins.storage),
        revisions(parts.plugins.push),
        question(parts.plugins.activation, true),
        ordinary(parts.plugins.activation, false),
        runningSource(parts.plugins.activation, parts.plugins.activation->Clients()),
        detection(&types, &question, clock),
        // A detected connection found unavailable is looked for again.
        redetecting(&ordinary, [this](const std::string& pluginID) { Redetect(pluginID); }),
        // An answered call renews the connection's kept option lists while
        // its plugin runs.
        reporting(&redetecting,
                  [this](const std::string& connectionID) {
                    // The row options are null until the constructor body builds them.
                    if (rowOptions) rowOptions->RefreshRunning(connectionID);
                  }),
        rows(parts.file, parts.plugins.registry, &detection, parts.plugins.push, parts.changed, parts.report),
        listsPort([this] { return rowOptions.get(); }),
        lists(&files, &revisions),
        queues(*clock) {
    // op must be filled before the first use case is built from it. One SettingsRows serves as
    // both the repository and the uses, so connections and the rows that name them come from the
    // same settings store.
    op.repository = &rows;
    op.types = &types;
    op.keys = parts.keys;
    op.uses = &rows;
    op.detected = &detection;
    op.lists = &listsPort;
    resolve = std::make_unique<uconn::Resolve>(op);
    secrets = std::make_unique<uconn::ReadSecrets>(op);
    listRows = std::make_unique<uconn::ListRows>(op, &rows);
    grants = std::make_unique<uconn::GetGrantRevision>(op);

    // The option lists and the model calls share this checked resolve. The row lists and
    // Connections::Resolve take the plain one.
    checkedResolve = std::make_unique<uconn::ResolveChecked>(*resolve);
    usecase::rowoptions::OptionsDeps options;
    options.resolve = checkedResolve.get();
    options.read_secrets = secrets.get();
    // Option queries go to question directly, past the two wrappers that model calls pass through,
    // so they reach neither the redetection nor the renewal of kept lists.
    options.source = &question;
    options.running = &runningSource;
    options.lists = &lists;
    options.titles = &types;
    options.grants = grants.get();
    rowOptions = std::make_unique<usecase::rowoptions::RowOptions>(std::move(options));
    rowLists = std::make_unique<usecase::rowoptions::Rows>(*resolve, *listRows, rowOptions.get());

    usecase::modelcall::CallsDeps calling;
    calling.resolve = checkedResolve.get();
    calling.read_secrets = secrets.get();
    calling.rows = listRows.get();
    calling.titles = &types;
    // A call passes through a chain: reporting wraps redetecting, which wraps ordinary. An
    // unavailable connection thus starts Redetect, and an answered call renews its option lists.
    calling.source = &reporting;
    calling.clock = clock;
    calling.queues = &queues;
    calling.notices = parts.set_aside;
    calling.cooldown = &cooldowns;
    calls = std::make_unique<usecase::modelcall::Calls>(std::move(calling));

    detection.SetFiles(&files, &files);
    // The refresher is captured as a raw pointer and may be null; when set, it must outlive
    // detection. A missing reporter is replaced by one that drops the error, so detection is given
    // a function it can call in either case.
    detection.Follow([changed = parts.changed] {
                       if (changed != nullptr) changed->Refresh();
                     },
                     parts.report ? parts.report : [](const base::Error&) {});
  }

  // The model call tries an unavailable row once more at once, so one
  // failing call may report the same plugin twice: it is asked again at
  // most once in kRedetectQuiet.
  void Redetect(const std::string& pluginID) {
    {
      // The lock covers the check and the time stamp only, and detection starts after it is
      // released. A report that is turned away does not move the stamp, so a steady stream of
      // failures cannot put detection off for good: with a quiet time of Q, reports at 0, Q/2 and
      // Q start detections at 0 and at Q.
      std::lock_guard lock(redetectMu);
      const base::Time now = clock->Now();
      auto last = redetected.find(pluginID);
      if (last != redetected.end() && now.Sub(last->second) < kRedetectQuiet) return;
      redetected[pluginID] = now;
    }
    detection.DetectInBackground(pluginID);
  }

  ConnectionParts parts;
  // Used only when the caller gives no clock of its own.
  base::RealClock realClock;
  base::Clock* clock;
  // The enabled provider plugins' types, as the use cases, detection and
  // the operation titles read them.
  internal::adapter::plugin::roles::ConnectionTypes types;
  StorageFiles files;
  PushRevisions revisions;
  pb::Source question;
  pb::Source ordinary;
  pb::RunningSource runningSource;
  pb::Detection detection;
  pb::RedetectingSource redetecting;
  pb::CallReportingSource reporting;
  SettingsRows rows;
  OptionListsPort listsPort;
  uconn::Operation op;
  std::unique_ptr<uconn::Resolve> resolve;
  std::unique_ptr<uconn::ResolveChecked> checkedResolve;
  std::unique_ptr<uconn::ReadSecrets> secrets;
  std::unique_ptr<uconn::ListRows> listRows;
  std::unique_ptr<uconn::GetGrantRevision> grants;
  usecase::rowoptions::Lists lists;
  // Waits for its background refreshes as it goes, while all they use stays.
  std::unique_ptr<usecase::rowoptions::RowOptions> rowOptions;
  std::unique_ptr<usecase::rowoptions::Rows> rowLists;
  usecase::modelcall::Queues queues;
  dc::Cooldowns cooldowns;
  std::mutex redetectMu;
  // Holds the time of the last detection that Redetect started for each plugin; read and written
  // under redetectMu.
  std::map<std::string, base::Time> redetected;  // by plugin id
  std::unique_ptr<usecase::modelcall::Calls> calls;
};

namespace {

// The caller's context, also ended once the connections' calls are.
std::pair<base::Context, base::CancelFunc> WithCallsEnd(const base::Context& ctx, const base::Context& calls) {
  // The new context follows ctx as its parent, and the registration cancels it when calls ends.
  // The returned function must be run once the work is over: it takes the registration off the
  // long-lived calls context, which would otherwise keep one for every finished call. The shared
  // pointer keeps the registration alive for as long as that function is.
  auto [both, cancel] = base::WithCancel(ctx);
  auto ended = std::make_shared<base::DoneRegistration>(calls.OnDone(cancel));
  return {both, [cancel, ended] {
            ended->Stop();
            cancel();
          }};
}

}  // namespace

base::Result<dc::Resolved> ConnectionNames::Execute(const std::string& id) const {
  // Held through the call, so that the connections stay until it ends.
  std::shared_lock lock(mu_);
  // The state before the first Set and after a Clear: the caller gets an error and nothing is
  // waited for.
  if (connections_ == nullptr) return base::Fail(base::NewError("no connection is resolved"));
  return connections_->Resolve(id);
}

// The exclusive lock waits for the resolves under way, so none of them sees the pointer change
// halfway.
void ConnectionNames::Set(const Connections* connections) {
  std::unique_lock lock(mu_);
  connections_ = connections;
}

// Only the current holder is cleared. If a new Connections was set before the old one is
// destroyed, the old one's Clear leaves the new one in place. When it returns, no Execute is still
// inside the connections being cleared, since each holds the shared lock to its end.
void ConnectionNames::Clear(const Connections* connections) {
  std::unique_lock lock(mu_);
  if (connections_ == connections) connections_ = nullptr;
}

Connections::Connections(ConnectionParts parts)
    : calls_(base::WithCancel(base::Context::Background())),
      p_(std::make_unique<Parts>(std::move(parts))),
      started_(std::make_shared<StartHook>()) {
  // Other threads may resolve through this object from here on, which is why it comes after Parts
  // is complete.
  if (p_->parts.plugins.names != nullptr) p_->parts.plugins.names->Set(this);
  // Set before the hook is installed; a plugin starting in between would otherwise find null and
  // not be asked for its connections.
  started_->detection = &p_->detection;
  // Each plugin that starts is asked for the connections it finds. The
  // activation may still run a copy of the hook as this goes, so the hook
  // reaches detection only through the guarded pointer.
  p_->parts.plugins.activation->SetOnStart([hook = started_](const std::string& pluginID) {
    // Held while detection is called, so the destructor cannot clear the pointer and go on to
    // destroy detection in the middle of it.
    std::lock_guard lock(hook->mu);
    if (hook->detection != nullptr) hook->detection->DetectInBackground(pluginID);
  });
}

Connections::~Connections() {
  // Resolves under way end before anything they read goes.
  if (p_->parts.plugins.names != nullptr) p_->parts.plugins.names->Clear(this);
  // Stops later starts from reaching the hook. A copy that is already running is dealt with by the
  // pointer cleared next: it either finishes first or finds null.
  p_->parts.plugins.activation->SetOnStart(nullptr);
  {
    std::lock_guard lock(started_->mu);
    started_->detection = nullptr;
  }
  // Comes before the members are destroyed, so that work still running under the calls context is
  // told to end.
  calls_.second();
}

// Only signals the end and does not wait for calls to return. The context is made once, in the
// constructor, so the end is final for this object.
void Connections::EndCalls() { calls_.second(); }

// Runs the call under the joined context, so it ends early when the caller cancels or EndCalls is
// called. Failures come back as results, so one end() after the call serves both outcomes.
base::Result<std::string> Connections::Call(const base::Context& ctx, const std::string& pluginID,
                                            const mc::Request& request, const mc::Send& send) const {
  auto [call, end] = WithCallsEnd(ctx, calls_.first);
  auto answer = p_->calls->Call(call, pluginID, request, send);
  end();
  return answer;
}

// Takes no context, so EndCalls does not cut it short.
base::Result<std::vector<mc::Row>> Connections::ListRows(const std::string& pluginID,
                                                         const std::string& operation) const {
  return p_->rowLists->ListRows(pluginID, operation);
}

base::Result<std::vector<mc::Option>> Connections::ListRowOptions(const base::Context& ctx,
                                                                  const std::string& pluginID,
                                                                  const std::string& operation,
                                                                  const std::string& connectionID,
                                                                  const std::string& field,
                                                                  const std::map<std::string, std::string>& options) const {
  // Joined as in Call, so that a plugin asked for its options is not waited for once the
  // connections' calls have ended.
  auto [call, end] = WithCallsEnd(ctx, calls_.first);
  auto listed = p_->rowLists->ListRowOptions(call, pluginID, operation, connectionID, field, options);
  end();
  return listed;
}

// This and the accessors below return references into Parts, valid only as long as this object
// lives.
const uconn::Operation& Connections::Operation() const { return p_->op; }

pb::Detection& Connections::Detection() { return p_->detection; }

usecase::rowoptions::RowOptions& Connections::RowOptions() { return *p_->rowOptions; }

port::provider::OperationTitles& Connections::Titles() { return p_->types; }

usecase::modelcall::ModelCalls& Connections::CallUseCase() { return *p_->calls; }

const port::search::RerankRows& Connections::RerankRows() const { return *p_->rowLists; }

// ConnectionNames::Execute calls this with its shared lock held, so the destructor's Clear waits
// until it has returned.
base::Result<dc::Resolved> Connections::Resolve(const std::string& id) const { return p_->resolve->Execute(id); }

}  // namespace quorl::core::kernel::container::hostservices
