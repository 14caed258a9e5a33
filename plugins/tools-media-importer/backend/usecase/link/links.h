// The link use case of the process: link notes read, found and made in the
// vault a caller names (or the one the window shows), over the host's
// clients, with the downloader and settings that are current at each call.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/semaphore.h"
#include "plugin/sdk/host/changes/changes.h"
#include "plugin/sdk/host/feed.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "tools-media-importer/backend/domain/fetch/fetch.h"
#include "tools-media-importer/backend/ports/ports.h"
#include "tools-media-importer/backend/usecase/link/claims.h"
#include "tools-media-importer/backend/usecase/link/create.h"
#include "tools-media-importer/backend/usecase/link/notes.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

// "nothing on this machine copies what this address publishes"
const base::Error& ErrNotCopyable();

// "the copy is larger than a copy may be"
const base::Error& ErrCopyTooLarge();

// The host's facilities scoped to one vault; it owns the clients that the
// LinkVault it gives refers to.
class VaultScope {
 public:
  virtual ~VaultScope() = default;
  virtual const LinkVault& Vault() const = 0;
  virtual const plugin::sdk::host::StoreReader& StoreFiles() const = 0;
  virtual const plugin::sdk::host::TextVersions& Versions() const = 0;
  virtual const plugin::sdk::host::TextReader& Texts() const = 0;
  virtual const plugin::sdk::host::FileChangeLister& Feed() const = 0;
  // The store as the keeper of the feed's cursor file.
  virtual const plugin::sdk::host::changes::Store& Cursors() const = 0;
};

// The scope over the host's clients, each already scoped to the vault.
std::unique_ptr<VaultScope> OpenHostScope(plugin::sdk::host::Client vault, plugin::sdk::host::StoreClient store,
                                          plugin::sdk::host::TextClient texts);

struct Host {
  std::string plugin_id;
  // The scope of a vault id; the empty id: the vault the window shows.
  std::function<std::unique_ptr<VaultScope>(const std::string& vault)> open;
  const plugin::sdk::host::Queue* queue = nullptr;  // where tasks are shown; required
  const ports::Entropy* entropy = nullptr;
  const base::Clock* clock = nullptr;
  ReportFunc report;
};

class Links {
 public:
  // How many text fetches and copies of the notes CreateLinks made run at once.
  static constexpr int kCreatedFetches = 4;
  static constexpr int kCreatedCopies = 1;

  using FetcherSource = std::function<std::shared_ptr<const ports::Fetcher>()>;
  using SettingsSource = std::function<domain::fetch::Settings()>;

  Links(Host host, FetcherSource fetcher, SettingsSource settings);
  // Waits for the background work (Close).
  ~Links();
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  // The link note at path in the vault the window shows.
  base::Result<Link> Read(const base::Context& ctx, std::string_view path) const;
  // The link note of the address anywhere in the vault (true), or one made
  // in the folder (false).
  base::Result<std::pair<Link, bool>> FindOrCreate(const base::Context& ctx, const std::string& vault,
                                                   std::string_view folder, std::string_view address) const;
  // Whether the current downloader copies what the address publishes.
  bool IsCopyable(std::string_view address) const;
  // Runs update (the settings holder taking the host's values), notes that
  // the plugin has been configured and asks for a follower pass: a review
  // when automatic text download has just been turned on.
  void Configure(const std::function<void()>& update);

  // Asks for a pass of the follower of new link notes in the vault the
  // window shows; returns at once. Requests during a pass make one more.
  void StartMissingTextFetch(const base::Context& ctx, bool review);
  // One pass: the link notes added or changed since the stored cursor (all
  // of them on a review) that lack this plugin's text of their address get
  // it. Nothing while automatic text download is off.
  base::Result<void> FetchMissingTexts(const base::Context& ctx, bool review);

  // The links found or made for the addresses in the shown vault, each
  // path once, and the addresses that failed; one that is no web address
  // is in neither. Each note made gets its text in the background.
  std::pair<std::vector<std::string>, std::vector<std::string>> CreateLinks(const base::Context& ctx,
                                                                            std::string_view folder,
                                                                            const std::vector<std::string>& addresses);
  bool IsConfigured() const;

  // Fetches the link's text into the store and registers it as a text
  // version of the note, under the link's "text" claim and task; returns
  // when the fetch has ended. ErrAlreadyFetching when it is claimed.
  base::Result<void> FetchText(const base::Context& ctx, const Link& link);
  // The same in the background: claims on the caller's thread, then
  // returns; a failure of the fetch goes to the report.
  base::Result<void> StartTextFetch(const base::Context& ctx, const Link& link);
  // The title and producer of the link's record; empty when never fetched.
  base::Result<std::pair<std::string, std::string>> GetTextInfo(const base::Context& ctx, const Link& link) const;
  // The whole text of the note's live version; empty when it has none.
  base::Result<std::string> ReadArticle(const base::Context& ctx, const Link& link) const;

  // Copies the link's media of the kind ("video" or "audio") into the
  // store under a turn of the host's queue, and publishes it on the note as
  // "media"; the bytes written. An existing copy is published again.
  base::Result<int64_t> Copy(const base::Context& ctx, const domain::fetch::Media& media, const Link& link);
  // The same in the background; a failure goes to the report.
  void StartCopy(const base::Context& ctx, const domain::fetch::Media& media, const Link& link);
  struct MediaStart {
    int64_t size = 0;      // of the copy that was there already
    bool started = false;  // a copy runs in the background
  };
  // Claims and prepares on the caller's thread, then copies in the background.
  base::Result<MediaStart> StartMediaCopy(const base::Context& ctx, const domain::fetch::Media& media,
                                          const Link& link);
  // Removes the note's "media" and the copies no link note refers to.
  base::Result<void> DeleteCopy(const base::Context& ctx, const Link& link);

  // Cancels the background work and waits for it; later calls do nothing.
  void Close();

 private:
  struct Begun {
    plugin::sdk::host::Task task;
    WorkTarget target;
  };
  base::Result<Begun> BeginTextFetch(const base::Context& ctx, const Link& link);
  base::Result<void> EndTextFetch(const base::Context& ctx, const Link& link, const Begun& begun);
  base::Result<void> FetchInto(const base::Context& ctx, const VaultScope& scope, const Link& link) const;
  base::Result<void> FetchMissingTextsAt(const base::Context& ctx, const VaultScope& scope,
                                         const std::vector<std::string>& paths);
  base::Result<void> FetchMissingText(const base::Context& ctx, const VaultScope& scope, const std::string& path);
  // The task of a copy to run; none when an existing copy was published
  // again (its size then).
  struct CopyBegun {
    std::optional<Begun> begun;
    int64_t size = 0;
  };
  base::Result<CopyBegun> BeginCopy(const base::Context& ctx, const domain::fetch::Media& media, const Link& link);
  base::Result<int64_t> EndCopy(const base::Context& ctx, const domain::fetch::Media& media, const Link& link,
                                Begun begun);
  base::Result<int64_t> CopyInto(const base::Context& ctx, const VaultScope& scope, const domain::fetch::Media& media,
                                 const Link& link, plugin::sdk::host::Task& task) const;
  base::Result<void> PublishCopy(const base::Context& ctx, const VaultScope& scope, const std::string& name,
                                 const Link& link) const;
  base::Result<void> DeleteUnreferencedCopies(const base::Context& ctx, const VaultScope& scope,
                                              const Link& link) const;
  // Sets one frontmatter text of the link note (none: removes it), against
  // the note as it was read.
  base::Result<void> SetAddress(const base::Context& ctx, const VaultScope& scope, std::string_view key,
                                std::string_view value, const Link& link) const;
  base::Result<bool> HasText(const base::Context& ctx, const VaultScope& scope, const Link& link) const;
  // Runs fn on a background thread that Close waits for, under a context
  // with ctx's values that the caller's end does not cancel but Close does.
  void Go(const base::Context& ctx, std::function<void(const base::Context&)> fn);
  Tasks GetTasks() const;

  Maker GetMaker() const { return Maker{host_.plugin_id, host_.entropy, *host_.clock}; }

  Host host_;
  FetcherSource fetcher_;
  SettingsSource settings_;
  // The count of background threads; each thread shares it, so that its
  // last unlock never outlives the state.
  struct Running {
    std::mutex mu;
    std::condition_variable idle;
    int count = 0;
  };
  Claims claims_;
  // The work CreateLinks starts for the notes it made waits its turn here:
  // a long list must not start a fetch and a copy for every note at once.
  base::Semaphore createdFetches_{kCreatedFetches};
  base::Semaphore createdCopies_{kCreatedCopies};
  mutable std::mutex mu_;
  bool configured_ = false;
  // The follower's flags.
  bool feedRunning_ = false;
  bool feedAgain_ = false;
  bool feedReview_ = false;
  std::shared_ptr<Running> running_ = std::make_shared<Running>();
  // Ends when Close is called: the background work's cancellation.
  std::pair<base::Context, base::CancelFunc> closing_ = base::WithCancel(base::Context::Background());
};

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
