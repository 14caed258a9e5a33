// The host's client of the embedding plugin: the plugin that declares
// "search.source" and serves SearchSourceService. It keeps the plugin's
// self-description in memory and in a small file of the plugin storage,
// keyed by the revision of the plugin's configuration, so that opening a
// window starts no plugin while nothing changed; a configuration push
// describes the plugin again and tells the followers when the description
// differs. Every call to the plugin goes through a lease.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/port/plugin/cache_files.h"
#include "core/kernel/port/plugin/capabilities.h"
#include "core/kernel/port/plugin/config_watch.h"
#include "quorl/v1/quorlv1connect/search_source.connect.h"

namespace quorl::core::kernel::internal::adapter::plugin::sourcebridge {

namespace searchsource = domain::searchsource;

inline constexpr std::string_view kCapability = "search.source";
// How long the plugin may take to describe itself.
inline constexpr std::chrono::seconds kDescribeTimeLimit{10};
inline constexpr int64_t kMaxSearchLimit = 1 << 20;
// A description file is a few hundred bytes; anything far larger is not one.
inline constexpr size_t kMaxDescriptionFile = 64 * 1024;

using port::plugin::CapabilityResolver;

using port::plugin::ConfigRevisions;
using port::plugin::ConfigWatcher;

// The plugin storage's description files.
using port::plugin::DescriptionFiles;

// What the plugin said of itself.
struct Described {
  searchsource::Description Source;
  double FloorHint = 0;

  friend bool operator==(const Described&, const Described&) = default;
};

// The description file's text: the keys revision, name, recipe, width,
// chunkTokens, minTextLength, concurrency, floorHint, in that order.
std::string EncodeDescriptionFile(const std::string& revision, const Described& described);
// The revision and description of a file; fails on anything else.
base::Result<std::pair<std::string, Described>> DecodeDescriptionFile(std::string_view text);

// The descriptions of every window, per plugin and revision. files and
// revisions may be null: memory only, and no caching at all.
class Descriptions {
 public:
  Descriptions(const DescriptionFiles* files, const ConfigRevisions* revisions) : files_(files), revisions_(revisions) {}

  std::optional<Described> Get(const std::string& pluginID);
  void Put(const std::string& pluginID, const Described& described);

 private:
  struct Kept {
    std::string revision;
    Described described;
  };
  std::string Revision(const std::string& pluginID) const {
    return revisions_ != nullptr ? revisions_->GetPluginConfigRevision(pluginID) : std::string();
  }

  const DescriptionFiles* files_;
  const ConfigRevisions* revisions_;
  std::mutex mu_;  // the map and the file write
  std::map<std::string, Kept> byPlugin_;
};

using Client = quorl::v1::quorlv1connect::SearchSourceServiceClient;

class Source final : public searchsource::Source, public searchsource::Searcher, public searchsource::Preparer {
 public:
  ~Source() override;

  searchsource::Description Describe() const override;
  double GetFloorHint() const override;
  base::Result<searchsource::Vectors> IndexTexts(const base::Context& ctx, const searchsource::Place& place,
                                                 const std::vector<searchsource::Text>& texts) override;
  base::Result<std::vector<searchsource::Match>> SearchChunks(const base::Context& ctx,
                                                              const searchsource::Place& place,
                                                              const searchsource::Query& query) override;
  base::Result<searchsource::Vectors> EmbedQueries(const base::Context& ctx,
                                                   const std::vector<std::string>& texts) override;
  // Starts the plugin and has it embed a short query, which loads its model,
  // unless another call began first: beside that call's first embedding it
  // would only make that call wait for its turn.
  base::Result<bool> Prepare(const base::Context& ctx) override;
  // Called after every announced change, in the order of registration.
  void OnDescriptionChange(std::function<void()> listener);
  // Ends the configuration watch; calls still work.
  void Close();

  const std::string& GetPluginID() const { return service_.PluginID; }

 private:
  friend struct Binding;
  Source(bridge::Service<Client> service, Descriptions* kept, base::Clock* clock)
      : service_(std::move(service)), kept_(kept), clock_(clock) {}

  // The plugin's answer within the time limit; a failure as the read error.
  base::Result<Described> ReadDescription(const base::Context& ctx, Client& client) const;
  base::Error ReadFailure(const base::Error& err) const;
  void Announce();
  std::vector<std::function<void()>> ReadChange();

  bridge::Service<Client> service_;
  std::atomic<int64_t> begun_{0};  // index, search and query calls begun
  Descriptions* kept_;
  base::Clock* clock_;

  mutable std::mutex mu_;  // current_
  Described current_;

  std::mutex announceMu_;  // one announcement at a time
  std::mutex changeMu_;    // the followers, the read-error function, the re-read
  searchsource::Description announced_;
  std::vector<std::function<void()>> listeners_;
  std::function<void(const base::Error&)> onReadError_;
  std::function<void()> stopWatch_;
};

// What the composition fills in, once per window.
struct Binding {
  bridge::Activator* Activator = nullptr;
  const CapabilityResolver* Plugins = nullptr;
  ConfigWatcher* Watcher = nullptr;
  Descriptions* Kept = nullptr;  // null: no caching
  // Told the outcome of every attempt to read the description (a null
  // error: it succeeded).
  std::function<void(const std::string& pluginID, const base::Error&)> ReportRead;
  // Called once with the opened source.
  std::function<void(Source&)> Follow;
  // The clock of the describe time limit; null: the machine's.
  base::Clock* Clock = nullptr;

  // No plugin able to serve gives no source and no error.
  base::Result<std::unique_ptr<Source>> OpenWatching(const base::Context& ctx) const;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::sourcebridge
