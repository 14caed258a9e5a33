// The page-text versions of the vault's PDFs: the Writer reads a PDF's text
// layer with its word boxes, stores the segments in the plugin's store and
// registers the version with the host; the Follower follows each vault's
// change feed and asks the Writer for every added or changed PDF that has
// no version for its content. Parsing runs only during a turn of the host's
// work queue, and each write shows as a host task.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/threads.h"
#include "plugin/sdk/host/changes/changes.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "shared/note/domain/textversion.h"
#include "../../pdf/workers.h"

namespace quorl::plugins::readers_pdf::backend::usecase::extract {

using VaultID = shared::note::domain::VaultID;

// "the PDF cannot be read"
const base::Error& ErrUnreadablePDF();

inline constexpr std::string_view kKey = "layer";
inline constexpr std::string_view kKind = "page-text";
inline constexpr std::string_view kCursorFile = "feed.cursor.json";

// A failure nobody waits for: what was being done, and the error.
using Report = std::function<void(std::string_view what, const base::Error& err)>;

// The vault's files as the writer reads them.
class Files {
 public:
  virtual ~Files() = default;
  // With no vault named, the one the window shows.
  virtual base::Result<shared::note::domain::Vault> GetVault(const base::Context& ctx) const = 0;
  virtual base::Result<plugin::sdk::host::FileContent> Read(const base::Context& ctx, std::string_view path) const = 0;
};

// One vault's change feed and the store of its cursor.
struct Feed {
  std::unique_ptr<plugin::sdk::host::FileChangeLister> Changes;
  std::unique_ptr<plugin::sdk::host::changes::Store> Store;
};

struct WriterPorts {
  std::function<std::unique_ptr<Files>(const VaultID&)> vaults;
  std::function<std::unique_ptr<plugin::sdk::host::TextVersions>(const VaultID&)> texts;
  std::function<std::unique_ptr<plugin::sdk::host::StoreWriter>(const VaultID&)> store;
  // Lent; outlives the writer.
  const plugin::sdk::host::Queue* queue = nullptr;
  Report report;
  // The plugin's PDF workers; lent, outlive the writer.
  pdf::Workers* workers = nullptr;
};

// The extension ".pdf", any case, of the last path element.
bool IsPDF(std::string_view path);

// The host task of a write of path.
plugin::sdk::host::Task NewTask(std::string_view path);

class Writer {
 public:
  explicit Writer(WriterPorts ports);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Starts a write of the file's version whatever versions exist, in a task
  // of its own; an empty vault is the shown one. A write of the same file
  // already under way, or a closed writer, starts nothing.
  base::Result<void> CreateText(const base::Context& ctx, const VaultID& vault, std::string_view path);
  // Writes the version when none matches the file's content.
  base::Result<void> WriteMissingText(const base::Context& ctx, const VaultID& vault, std::string_view path);
  // Cancels the writes under way and waits for them.
  void Close();
  // How many PDFs were parsed (the cache's misses).
  size_t Parses() const;
  // Waits until no create task runs.
  base::Result<void> WaitIdle(const base::Context& ctx);

 private:
  struct Layer;
  base::Result<void> PutLayer(const base::Context& ctx, const VaultID& vault, std::string_view path,
                             plugin::sdk::host::Task& task);
  base::Result<std::shared_ptr<const Layer>> ReadLayer(const base::Context& ctx, const Files& files,
                                                       std::string_view path);
  void FinishTask(const base::Context& ctx, plugin::sdk::host::Task& task, const base::Error& err);

  // Shared with the wake-ups of WaitIdle, which may run after it returned.
  struct Sync {
    std::mutex mu;
    std::condition_variable idle;
  };

  WriterPorts ports_;
  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  std::mutex& mu_ = sync_->mu;
  bool isClosed_ = false;
  std::shared_ptr<const Layer> last_;
  size_t parses_ = 0;
  std::map<std::string, base::CancelFunc> running_;
  base::Threads tasks_;  // last: closed before what its tasks touch goes
};

class Follower {
 public:
  Follower(Writer& writer, std::function<Feed(const VaultID&)> feeds, Report report);
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Starts the vault's follow task, or has the running one follow once more.
  void Wake(const base::Context& ctx, const VaultID& vault);
  // Stops the follow tasks and waits for them; later wakes do nothing.
  void Close();
  // Waits until no vault is being followed (for tests and shutdown order).
  base::Result<void> WaitIdle(const base::Context& ctx);

 private:
  struct Run {
    base::CancelFunc cancel;
    bool isAgain = false;
  };
  bool FollowOnce(const base::Context& ctx, const VaultID& vault);
  base::Result<void> Apply(const base::Context& ctx, const VaultID& vault,
                           const std::vector<plugin::sdk::host::FileChange>& changes);
  base::Result<void> Review(const base::Context& ctx, const VaultID& vault, const plugin::sdk::host::FileChangeLister& lister);

  // Shared with the wake-ups of WaitIdle, which may run after it returned.
  struct State {
    std::mutex mu;
    std::condition_variable idle;
    bool isClosed = false;
    std::map<std::string, Run> runs;
  };

  Writer& writer_;
  std::function<Feed(const VaultID&)> feeds_;
  Report report_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  base::Threads tasks_;  // last
};

}  // namespace quorl::plugins::readers_pdf::backend::usecase::extract
