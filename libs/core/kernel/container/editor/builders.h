// The builders both programs' compositions share: the vault list and the
// index, the index's repositories, the scan, refresh and opener of a vault,
// and the vault list as the plugins' vault access reads it. The editor and
// the flashcards edition build the same parts through these, never copies.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/container/editor/config.h"
#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/adapter/settings/settings_port.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/internal/adapter/appearance/appearance.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/usecase/plugindata/plugindata.h"
#include "core/kernel/usecase/settings/settings.h"
#include "core/kernel/usecase/theme/theme.h"
#include "quorl/v1/quorlv1connect/theme.connect.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/vault/refresh/refresh.h"
#include "core/kernel/usecase/vault/scan/scan.h"

namespace quorl::core::kernel::container::editor {

// The vault list at the configured path, or the user's default list.
base::Result<std::shared_ptr<internal::adapter::appstate::VaultRegistry>> OpenRegistry(const std::string& path);

// The index at path (its folder made when missing) opened with settings,
// its statements logged through record.
base::Result<std::shared_ptr<adapter::index::DB>> OpenIndexAt(const base::Context& ctx, const std::string& path,
                                                              std::shared_ptr<base::Clock> clock,
                                                              std::shared_ptr<const port::plugincalls::LogWriter> record,
                                                              adapter::index::Settings settings = {});

// The index's parts a window's builders share: copied into the openers and
// readings made on the worker's and the vault loops' threads, and kept by
// the use cases built over them, so each is shared.
struct IndexParts {
  std::shared_ptr<adapter::index::Sources> sources;
  std::shared_ptr<adapter::index::vault::Repository> vaults;
  std::shared_ptr<adapter::index::note::Queries> queries;
  // The links of many notes in one ask, for the link repairs. Without the
  // shared cache: each index write of a repair empties it, and the vault's
  // graph would be loaded again after each.
  std::shared_ptr<adapter::index::note::QueryReads> link_reads;
  // One whole-vault walk at a time per vault, across every scan.
  std::shared_ptr<usecase::vault::scan::Walks> walks;
};
IndexParts NewIndexParts(adapter::index::DB& db);

// The scan of a vault over the index, with the cut of this moment.
std::shared_ptr<usecase::vault::scan::Scan> NewScan(adapter::index::DB& db, const VaultWiring& w,
                                                    const IndexParts& ix);

// A refresh of named paths over the index's notes with the cut of this
// moment; forced, it reads and saves every note it is given, never judging
// one current.
std::shared_ptr<usecase::vault::refresh::Refresh> NewRefresh(adapter::index::DB& index, const VaultWiring& w,
                                                             const IndexParts& ix,
                                                             std::shared_ptr<usecase::vault::refresh::Ledger> ledger,
                                                             bool force);

// The refresh that note writes run through while no vault's own is current;
// every refresh it makes shares ledger.
std::shared_ptr<usecase::vault::follow::CurrentRefresh> NewCurrentRefresh(
    std::shared_ptr<adapter::index::DB> index, const VaultWiring& w, const IndexParts& ix,
    std::shared_ptr<usecase::vault::refresh::Ledger> ledger);

// A vault's opener: the wiring's watcher, a scan and a refresh cut as the
// chunk count says at this moment, its note writes buffered.
usecase::vault::follow::VaultOpener NewVaultOpener(std::shared_ptr<adapter::index::DB> index, const VaultWiring& w,
                                                   const IndexParts& ix,
                                                   std::shared_ptr<usecase::vault::refresh::Ledger> ledger);


// The settings file as a window reads, checks, writes and follows it. Its
// use cases hold each other by pointer, so the record stays put once filled.
struct SettingsFile {
  adapter::settings::AppSettings app;
  // The resources' files, shared with the process (or a set of the
  // window's own).
  std::shared_ptr<adapter::settings::Files> files;
  std::unique_ptr<adapter::settings::Store> store;
  std::unique_ptr<adapter::settings::StorePort> port;
  adapter::settings::ValueCodec codec;
  std::unique_ptr<usecase::settings::CheckSettings> check;
  std::unique_ptr<usecase::settings::ListSettingValues> values;
  // The program's one follower of the settings file, shared with every
  // window (or one of the window's own).
  std::shared_ptr<internal::adapter::settingevents::Events> events;
  // What the feed reads; before it, and outliving every period it starts.
  std::unique_ptr<internal::adapter::settingevents::FeedSource> source;
  // Also what the writes and the connections refresh after a change.
  std::unique_ptr<internal::adapter::settingevents::Feed> feed;
  // The log service and the folder-dialog user of the settings service
  // keep it, as the routes and the installation keep them.
  std::shared_ptr<usecase::settings::WriteSettings> write;
  // The settings page's use cases over the file, filled as the settings
  // service mounts; the service borrows them.
  struct Page {
    std::unique_ptr<usecase::settings::Get> get;
    std::unique_ptr<usecase::settings::WatchSettingChanges> watch;
    std::unique_ptr<const usecase::settings::RetryPlugin> retry;
    std::unique_ptr<const usecase::plugindata::PluginData> data;
  } page;
};
// Fills f: the application's settings are declared, and the enabled
// plugins' when the resources lend the plugin registry; the file is the
// one the paths locate, its changes are followed through the wiring's hub
// and the resources' setting events (events of f's own without them).
void OpenSettingsFile(SettingsFile& f, const Paths& paths, const Resources& resources, const VaultWiring& w);

// The launch's scales; 0: not given.
struct ThemeScales {
  double interface_scale = 0;
  double text_scale = 0;
};
// What a theme service holds by pointer; stays put once filled.
struct ThemeParts {
  std::unique_ptr<usecase::theme::Scales> scales;
  std::unique_ptr<usecase::settings::StoredAppearance> store;
  std::unique_ptr<port::theme::ThemeWarnings> warnings;
  // The use cases the service calls.
  std::unique_ptr<usecase::theme::GetThemes> get;
  std::unique_ptr<usecase::theme::ReadTheme> read;
  std::unique_ptr<usecase::theme::WriteAppearance> write;
  std::unique_ptr<usecase::theme::WatchThemes> watch;
};
// The theme service over catalog and clock (which must outlive it) with the
// appearance of the settings file; warnings hear each appearance warning
// ("" once there is none). Shared with the server, as its route is.
std::shared_ptr<quorl::v1::quorlv1connect::ThemeServiceHandler> NewThemeService(
    ThemeParts& parts, const SettingsFile& settings, const usecase::theme::Catalog& catalog, base::Clock& clock,
    ThemeScales scales, std::function<void(std::string_view)> warnings);

}  // namespace quorl::core::kernel::container::editor
