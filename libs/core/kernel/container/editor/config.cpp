/*
 * Turns a program's configuration and lent resources into the wiring of a vault search and the
 * plan for its index. BuildVaultSearch is the main path: it makes the file access first, then the
 * log, then the error handler that writes to that log, and last the title setting that reports
 * through the handler. Resources that were not lent are replaced by new ones. The settings helpers
 * read the file through the checked store, and both fall back to a fixed answer when it can't be
 * read, so a bad settings file doesn't stop a window.
 */
#include "core/kernel/container/editor/config.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "core/kernel/adapter/settings/declaration/declaration.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/container/hostservices/record.h"
#include "core/kernel/internal/adapter/filesystem/logfiles/logfiles.h"
#include "platform/watch/inotify.h"

namespace quorl::core::kernel::container::editor {

namespace vaultreader = internal::adapter::filesystem::vaultreader;
namespace vaultwriter = internal::adapter::filesystem::vaultwriter;
namespace vaultwatch = internal::adapter::filesystem::vaultwatch;

namespace {

// Without a lent clock each call makes a new real one, so two callers then hold different objects
// that tell the same time.
std::shared_ptr<base::Clock> ClockOf(const Resources& resources) {
  return resources.now ? resources.now : std::make_shared<base::RealClock>();
}

}  // namespace

namespace {

// The record with the clock and the level it reads, which live as long as it.
struct OwnedRecord {
  // The record is given the address of level and a reference to *clock, the members and not the
  // parameters, since c has been moved from by then.
  OwnedRecord(std::shared_ptr<usecase::logs::Entries> entries, std::shared_ptr<usecase::logs::Store> store,
              std::shared_ptr<base::Clock> c, std::shared_ptr<adapter::settings::Files> settings)
      : clock(std::move(c)), level(std::move(settings)), record(std::move(entries), std::move(store), &level, *clock) {}
  // The order of these three matters: members are built from the top and destroyed from the
  // bottom, so the clock and the level exist before the record that points at them and go after
  // it.
  std::shared_ptr<base::Clock> clock;
  SettingsLogLevel level;
  usecase::logs::Record record;
};

// The watch with the clock it reads, which lives as long as it.
struct OwnedWatch {
  // Built like OwnedRecord: clock is declared first because watch keeps a reference to it.
  OwnedWatch(std::shared_ptr<usecase::logs::Entries> entries, std::shared_ptr<usecase::logs::History> history,
             std::shared_ptr<base::Clock> c)
      : clock(std::move(c)), watch(std::move(entries), std::move(history), *clock) {}
  std::shared_ptr<base::Clock> clock;
  usecase::logs::Watch watch;
};

}  // namespace

ProgramLog NewProgramLog(const std::string& index_path, const Resources& resources) {
  // The same entries and the same files go to the record and to the watch below. With separate
  // sets the watch would not see what the record adds.
  auto entries = resources.log_entries ? resources.log_entries : std::make_shared<usecase::logs::Entries>();
  std::shared_ptr<base::Clock> clock = ClockOf(resources);
  auto files = std::make_shared<internal::adapter::filesystem::logfiles::Files>(
      internal::adapter::filesystem::logfiles::Files::DirBesideIndex(index_path));
  ProgramLog log;
  // The level is read anew for every entry: a level set in the settings holds at once.
  auto record = std::make_shared<const OwnedRecord>(entries, files, clock, resources.settings_files);
  // Points at the inner record but counts references on the whole OwnedRecord, so a caller holding
  // only log.record still keeps the clock and the level alive. The watch below is shared in the
  // same way.
  log.record = std::shared_ptr<const usecase::logs::Record>(record, &record->record);
  auto watch = std::make_shared<const OwnedWatch>(entries, files, clock);
  log.watch = std::shared_ptr<const usecase::logs::Watch>(watch, &watch->watch);
  return log;
}

std::shared_ptr<const port::plugincalls::LogWriter> NewRecordLog(const std::string& index_path,
                                                                 const Resources& resources) {
  // Only the record of the new ProgramLog is kept; its watch is dropped at the end of this line.
  return NewRecordLog(NewProgramLog(index_path, resources).record, resources);
}

// Joins the record with the resources' error handler, so whoever writes to the log needs to know
// of neither.
std::shared_ptr<const port::plugincalls::LogWriter> NewRecordLog(std::shared_ptr<const usecase::logs::Record> record,
                                                                 const Resources& resources) {
  return std::make_shared<const hostservices::ReportedRecord>(std::move(record), resources.error_handler);
}

std::function<void(const base::Error&)> NewErrorHandler(std::shared_ptr<const port::plugincalls::LogWriter> record,
                                                        const Resources& resources) {
  // The closure owns its share of the record and a copy of the handler, so it may outlive the
  // resources. It ignores an empty error, and either target may be missing: the log entry is
  // written first, then the handler is told.
  return [record = std::move(record), next = resources.error_handler](const base::Error& err) {
    if (!err) return;
    if (record) {
      usecase::logs::RecordError(
          [&record](domain::logs::Entry entry) -> base::Result<void> { return record->Execute(std::move(entry)); },
          "Background operation failed", err);
    }
    if (next) next(err);
  };
}

// The limit is twice the token count: 300 tokens give 600. A count of zero or less means none is
// known, and the limit is 1000.
domain::chunking::CutNotes NoteCutFor(int64_t tokens, domain::chunking::ProfilesFunc profiles) {
  domain::chunking::CutNotes cut;
  cut.Sizes.Limit = tokens > 0 ? 2 * tokens : 1000;
  cut.Profiles = std::move(profiles);
  return cut;
}

// A null chunks counts as 0 tokens. That gives the limit of 1000 and should_recut false, so notes
// are marked for cutting anew only when a real count is known.
NoteCut CurrentNoteCut(const ChunkTokens* chunks, const domain::chunking::ProfilesFunc& profiles) {
  const int64_t tokens = chunks ? chunks->Get() : 0;
  return NoteCut{NoteCutFor(tokens, profiles), tokens > 0};
}

adapter::settings::AppSettings AppDeclaration() { return adapter::settings::declaration::GetAppDeclaration(); }

namespace {

// The settings file as checked (values outside their bounds back at their
// defaults); the defaults when there is no file.
base::Result<adapter::settings::File> ReadCheckedSettings(const std::string& settings_path,
                                                           const std::string& list_path,
                                                           adapter::settings::Files& files,
                                                           const adapter::settings::AppSettings& app) {
  // The store is made for this one read and given only the application's declaration, so plugin
  // settings have no part in the check.
  adapter::settings::Store store(adapter::settings::StoreOptions{
      .files = &files,
      .location = {.settings_path = settings_path, .vault_list_path = list_path},
      .app = app,
  });
  return store.ReadCheckedFile(base::Context::Background());
}


// A limit within the declared bounds of "search.<key>"; a value of 0 (a key
// the file does not hold) or a key without bounds keeps fallback.
int Bounded(const adapter::settings::AppSettings& app, std::string_view key, int value, int fallback) {
  // With declared bounds of 10 to 500, a value of 900 becomes 500 and 3 becomes 10, while 0 gives
  // the fallback. Bounds that are both 0 stand for a key without any, and clamping to them would
  // turn every value into 0.
  const auto [low, high] = adapter::settings::GetAppBounds(app, base::Sprintf("search.%s", key));
  if (value == 0 || (low == 0 && high == 0)) return fallback;
  return static_cast<int>(std::clamp<double>(value, low, high));
}

}  // namespace

namespace {

// Answers the title setting by reading the file at each question, so a change holds from the next
// note write without anything being told. The declaration is taken once, when the object is made.
class SettingsTitleSync final : public port::note::TitleSync {
 public:
  SettingsTitleSync(const Paths& paths, std::shared_ptr<adapter::settings::Files> files,
                    std::function<void(const base::Error&)> failed)
      : settings_path_(paths.settings_path),
        list_path_(paths.registry_path),
        files_(files ? std::move(files) : std::make_shared<adapter::settings::Files>()),
        app_(AppDeclaration()),
        failed_(std::move(failed)) {}

  // A failed read is reported and answered with true, so the caller gets a usable answer and never
  // an error.
  bool IsTitleSynced() const override {
    auto file = ReadCheckedSettings(settings_path_, list_path_, *files_, app_);
    if (!file) {
      // A setting that cannot be read keeps names and titles together.
      if (failed_) failed_(base::Errorf("read settings: %w", file.error()));
      return true;
    }
    return file->Sync();
  }

 private:
  std::string settings_path_;
  std::string list_path_;
  std::shared_ptr<adapter::settings::Files> files_;
  const adapter::settings::AppSettings app_;
  std::function<void(const base::Error&)> failed_;
};

}  // namespace

std::shared_ptr<const port::note::TitleSync> NewSyncSetting(const Paths& paths,
                                                            std::shared_ptr<adapter::settings::Files> files,
                                                            std::function<void(const base::Error&)> failed) {
  return std::make_shared<const SettingsTitleSync>(paths, std::move(files), std::move(failed));
}

adapter::settings::SearchLimits ReadSearchLimits(const Paths& paths,
                                                 const std::function<void(const base::Error&)>& failed) {
  // This set serves the one call and is not the one the windows share.
  adapter::settings::Files files;
  auto app = AppDeclaration();
  const adapter::settings::SearchLimits defaults;
  auto file = ReadCheckedSettings(paths.settings_path, paths.registry_path, files, app);
  if (!file) {
    if (failed) failed(file.error());
    return defaults;
  }
  const adapter::settings::SearchLimits read = file->Search.GetLimits();
  // Starting from the defaults means that a limit not assigned below keeps its default.
  adapter::settings::SearchLimits out = defaults;
  // This serves the limits for which 0 can only mean a missing key. The merge gap below can't use
  // it, so it asks whether the file holds the key: a written 0 stays 0, a written 5000 becomes
  // 4096, and a missing key gives the default.
  const auto bound = [&](std::string_view key, int value, int fallback) { return Bounded(app, key, value, fallback); };
  out.Query.MaxQueryBytes = bound("maxQueryBytes", read.Query.MaxQueryBytes, defaults.Query.MaxQueryBytes);
  out.Query.MaxPathPrefixes = bound("maxPathPrefixes", read.Query.MaxPathPrefixes, defaults.Query.MaxPathPrefixes);
  out.Query.CandidatesPerCondition =
      bound("candidatesPerCondition", read.Query.CandidatesPerCondition, defaults.Query.CandidatesPerCondition);
  out.Query.MaxCandidates = bound("maxCandidates", read.Query.MaxCandidates, defaults.Query.MaxCandidates);
  // 0 is a gap the bounds allow, so a written 0 stands.
  out.Query.MergeGapBytes = file->Search.Numbers.contains("mergeGapBytes")
                                ? std::clamp(read.Query.MergeGapBytes, 0, 4096)
                                : defaults.Query.MergeGapBytes;
  out.Query.DefaultLimit = bound("defaultLimit", read.Query.DefaultLimit, defaults.Query.DefaultLimit);
  out.Query.MaxLimit = bound("maxLimit", read.Query.MaxLimit, defaults.Query.MaxLimit);
  out.Stage.RerankWindow = bound("rerankWindow", read.Stage.RerankWindow, defaults.Stage.RerankWindow);
  out.Stage.MaxReranked = bound("maxReranked", read.Stage.MaxReranked, defaults.Stage.MaxReranked);
  out.Stage.MaxRerankedBytes = bound("maxRerankedBytes", read.Stage.MaxRerankedBytes, defaults.Stage.MaxRerankedBytes);
  return out;
}

// The options must hold the service folder before the readers, the writers and the watcher are
// made, since each is given them at its making.
VaultSearch BuildVaultSearch(const Config& config, const Resources& resources) {
  VaultSearch out;
  VaultWiring& w = out.wiring;
  w.index_path = config.paths.index_path;
  w.registry_path = config.paths.registry_path;
  w.options.ServiceDir = config.paths.service_dir;
  w.readers = std::make_shared<vaultreader::Readers>(w.options);
  // Lent locks are common to all wirings built with the same resources; otherwise this call's
  // writers get a set of their own.
  w.writers = std::make_shared<vaultwriter::VaultWriters>(
      w.options, resources.vault_locks ? resources.vault_locks : std::make_shared<vaultwriter::Locks>());
  auto hub = resources.watches ? resources.watches
                               : std::make_shared<internal::adapterlib::watchhub::Hub>(
                                     std::make_shared<platform::watch::Inotify>());
  // Copied here before the next line moves hub into the watcher; both end up with the same hub.
  w.hub = hub;
  w.watcher = std::make_shared<vaultwatch::Watcher>(w.options, std::move(hub));
  w.clock = ClockOf(resources);

  auto chunks = resources.chunks;
  domain::chunking::ProfilesFunc profiles = resources.plugins.profiles;
  // This cut is fixed with the chunk count read now, while current_cut is asked anew through Now()
  // by each builder that needs one.
  w.cut_notes = NoteCutFor(chunks ? chunks->Get() : 0, profiles);
  w.current_cut = CurrentCuts(chunks, profiles);
  w.log = NewProgramLog(w.index_path, resources);
  // Wraps the record made just above, so w.log and w.record write to the same log.
  w.record = NewRecordLog(w.log.record, resources);
  std::function<void(const base::Error&)> failed = NewErrorHandler(w.record, resources);
  w.sync_setting = NewSyncSetting(config.paths, resources.settings_files, failed);

  VaultIndexPlan& plan = out.plan;
  // The plan gets the same chunk count, profiles and readers as the wiring, so the index is
  // planned over the files and cuts that the vault's scans use.
  plan.chunks = chunks;
  plan.profiles = profiles;
  plan.service_dir = config.paths.service_dir;
  plan.should_rebuild_index = config.should_rebuild_index;
  plan.vault_readers = w.readers;
  plan.text_readers = resources.text_readers;
  plan.error_handler = NewErrorHandler(w.record, resources);
  return out;
}

}  // namespace quorl::core::kernel::container::editor
