/*
 * Builds vault folders on disk and wires a window session over an index the caller supplies. The
 * constructor works from the bottom up: task list, runtime and window core first, then the index
 * repositories, the scan, the refresh and the watch hub, then the indexing worker, and last the
 * vault runner that the session drives. Later parts borrow raw pointers to earlier ones, so the
 * rig's own members keep those alive. Diagnostics lines land in a list under a mutex, which tests
 * read while the session runs. The destructor closes the window before the members go.
 */
#include "core/kernel/container/window/testing/session_rig.h"

#include <filesystem>
#include <fstream>

#include "base/format.h"
#include "core/kernel/usecase/windowsession/testing/fakes.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/contenttype/contenttype.h"
#include "core/kernel/container/indexing/indexing.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwatch/vaultwatch.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/vault/refresh/refresh.h"
#include "core/kernel/usecase/vault/scan/scan.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "platform/watch/inotify.h"

namespace quorl::core::kernel::container::window::testing {

namespace fs = std::filesystem;
namespace vaultreader = internal::adapter::filesystem::vaultreader;
namespace vaultwatch = internal::adapter::filesystem::vaultwatch;
namespace scan = usecase::vault::scan;
namespace refresh = usecase::vault::refresh;
namespace follow = usecase::vault::follow;
using shared::note::domain::VaultID;

// The id goes into the JSON as given, so it must need no escaping. With notes at 0 the folder
// holds just its identity file.
Vault MakeVaultFolder(const std::string& root, const std::string& id, const std::string& name, int notes) {
  fs::create_directories(root + "/.quorl");
  std::ofstream(root + "/.quorl/config.json") << base::Sprintf(R"({"v":1,"id":"%s"})", id) << "\n";
  for (int i = 0; i < notes; ++i) {
    // A hundred notes share a folder: 250 notes give f0 with n0 to n99, f1 with n100 to n199 and
    // f2 with n200 to n249.
    const fs::path folder = fs::path(root) / ("f" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed before the next note is begun.
    std::ofstream(folder / ("n" + std::to_string(i) + ".md")) << "# " << name << " " << i << "\n\nSome text.\n";
  }
  // canonical fails on a path that does not exist, so it can run only after the folder is made. It
  // also resolves symbolic links in root, so Path may differ from the string passed in.
  return Vault{VaultID(id), name, fs::canonical(root).string()};
}

SessionRig::SessionRig(std::shared_ptr<adapter::index::DB> index, SessionRigOptions options) {
  tasks = std::make_shared<usecase::tasks::Tasks>();
  runtime = std::make_shared<windowsession::Runtime>();
  core = NewWindowCore(tasks, runtime);
  // The sink captures this and takes mu_ for each line, the same lock Lines takes, so a line can
  // arrive while a test reads.
  diag = std::make_shared<windowsession::Diagnostics>(
      std::make_shared<windowsession::testing::FakeLines>([this](std::string_view line) -> base::Result<void> {
        std::lock_guard lock(mu_);
        lines_.emplace_back(line);
        return base::Ok();
      }),
      core.window);

  adapter::index::DB& db = *index;
  auto readers = std::make_shared<vaultreader::Readers>();
  auto vaults = std::make_shared<adapter::index::vault::Repository>(db.Vaults());
  // The scan gets this plain repository, while the refresh and the opener share the single
  // buffered wrapper around it.
  auto plain = std::make_shared<adapter::index::note::Repository>(db.Notes());
  auto buffered = std::make_shared<adapter::index::note::Buffered>(plain);
  auto sources = std::make_shared<adapter::index::Sources>(db.Sources());
  scan::Ports scan_ports{readers,
                         vaults,
                         plain,
                         std::make_shared<adapter::index::note::Queries>(db.NoteQueries()),
                         std::make_shared<adapter::index::DatabaseMaintenance>(db.Maintenance()),
                         sources};
  auto the_scan = std::make_shared<scan::Scan>(scan_ports, domain::chunking::CutNotes{}, false,
                                               std::make_shared<scan::Walks>());
  // The same sources object fills two neighbouring places, because the aggregate is set by
  // position.
  refresh::Ports refresh_ports{readers, vaults, buffered, sources, sources, std::make_shared<base::RealClock>()};
  hub = std::make_shared<internal::adapterlib::watchhub::Hub>(
      options.watch_source ? options.watch_source : std::make_shared<platform::watch::Inotify>());
  // The runner's lambda returns a copy of this opener on each call. The copies share their
  // pointers, so successive openings use the same hub, scan, buffer and refresh ledger.
  follow::VaultOpener opener;
  opener.watcher = std::make_shared<vaultwatch::Watcher>(internal::adapter::filesystem::vaultconfig::Options{}, hub);
  opener.scan = the_scan;
  opener.Buffered = buffered;
  opener.Refresh = std::make_shared<refresh::Refresh>(refresh_ports, domain::chunking::CutNotes{},
                                                      std::make_shared<refresh::Ledger>());

  indexing::ReadingParts parts;
  // The worker reads through the same index, readers and scan object as the vault openings do.
  parts.index = index;
  parts.readers = readers;
  parts.scan = the_scan;
  // The rig's vaults hold notes alone: no plugin derives texts there.
  parts.texts = std::make_shared<usecase::filetext::NoTextReaders>(readers);
  events = NewIndexEvents(runtime, diag, options.record);
  // The worker options take raw pointers to events and this clock. Both are members declared
  // before worker, so they are destroyed after the rig's own references to it.
  worker_clock = options.worker_clock ? options.worker_clock : std::make_shared<base::RealClock>();
  usecase::indexing::WorkerOptions o;
  o.Reading = indexing::NewOpenReading(std::move(parts));
  o.Events = events.get();
  o.Clock = worker_clock.get();
  worker = std::make_shared<usecase::indexing::Worker>(std::move(o));

  content_types = std::make_shared<const domain::contenttype::Table>(
      domain::contenttype::Table::Parse(domain::contenttype::OwnGlobs()));
  RunnerParts runner_parts{
      .worker = worker,
      .passes = std::make_unique<follow::VaultOpenings>([opener] { return opener; },
                                                   std::make_shared<follow::CurrentRefresh>(nullptr)),
      .runtime = runtime,
      .diag = diag,
      .notices = &notices,
      .record = options.record,
  };
  // Without emit the feed member stays unset, and feed_clock and quiet have no effect.
  if (options.emit) {
    runner_parts.feed = NewFeedEvents(FeedParts{
        .index = index,
        .types = std::make_shared<adapter::contenttype::TableTypes>(content_types),
        .emit = options.emit,
        .plugins = &plugins,
        .clock = options.feed_clock,
        .quiet = options.quiet,
    });
  }
  if (options.triggers) runner_parts.triggers = NewTriggerSource(index, options.triggers, &plugins);
  auto runner = NewVaultRunner(std::move(runner_parts));
  auto identity = std::make_unique<usecase::vaultmanage::CheckIdentity>(std::make_unique<vaultreader::Identity>());
  SessionParts sp;
  sp.runtime = runtime;
  sp.runner = std::move(runner);
  sp.diag = diag;
  // pages, writes and door are borrowed from core, which must stay in place until the session has
  // closed.
  sp.pages = core.window.get();
  sp.writes = core.writes.get();
  sp.door = core.gate.get();
  sp.identity = std::move(identity);
  sp.notices = &notices;
  sp.embedder_error = options.embedder_error;
  sp.clock = options.clock;
  sp.model = options.model;
  // The worker that the runner uses is also the one woken for the model.
  sp.model_wake = worker;
  w = NewWindowSession(std::move(sp));
}

// The body runs before any member is destroyed, so closing still finds the notices, the core and
// the line buffer alive. A destructor cannot return the result, so it is dropped.
SessionRig::~SessionRig() { (void)w.close->Execute(base::Context::Background()); }

std::vector<std::string> SessionRig::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

// Takes a real admission and gives it back at once, so that the probe does not stay counted as a
// write in progress. The answer holds for that moment only.
bool SessionRig::IsWritable() const {
  auto admitted = core.writes->AdmitWrite();
  if (!admitted) return false;
  admitted->Release();
  return true;
}

// Returns a copy of the first task with this id, or nullopt when the list has none; later progress
// does not show in the copy.
std::optional<domain::task::Task> SessionRig::TaskOf(const std::string& id) const {
  for (const auto& t : tasks->List()) {
    if (t.ID == id) return t;
  }
  return std::nullopt;
}

}  // namespace quorl::core::kernel::container::window::testing
