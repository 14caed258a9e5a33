// The reranking use case: scores a query against documents with the local
// cross-encoder that the call's "model" option names, lists the curated
// models and offers the one detected connection. At most one model is
// loaded at a time; a call for another model replaces it once the calls on
// the old one have ended.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "engines-reranking/backend/domain/profile/profile.h"
#include "engines-reranking/backend/usecase/ports/ports.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/host/queue.h"

namespace quorl::plugins::engines_reranking::backend::usecase::reranking {

// A request holds at most this many documents, each pair at most this many
// bytes: the scorer holds every pair's ids at once.
inline constexpr size_t kMaxDocuments = 10'000;
inline constexpr size_t kMaxPairBytes = size_t{1} << 20;

inline constexpr char kDetectedName[] = "Local reranker";

// What a test may watch of the loader; every hook may be absent.
struct LoaderHooks {
  // A switch to another model begins to wait for the calls on the replaced
  // one, which stays open until they end. Called on the load's task, with
  // no lock held.
  std::function<void()> SwitchWaits;
};

// The one-model holder.
class Loader {
 public:
  // Shared by the holder and the calls on it, each of which may outlive the
  // other's hold.
  struct Model {
    std::string key;
    std::unique_ptr<ports::Scorer> scorer;
    int calls = 0;  // guarded by the loader's mu_
  };
  using Hold = std::shared_ptr<Model>;

  Loader(ports::OpenScorer open, domain::profile::Report report, LoaderHooks hooks = {});
  ~Loader();
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // The model of the profile, loaded when another (or none) is; counted as
  // used until Release.
  base::Result<Hold> Acquire(const base::Context& ctx, const domain::profile::Profile& profile);
  void Release(const Hold& model);
  // Cancels a running load and waits for it, then closes the loaded model
  // once its calls have ended.
  base::Result<void> Close();

 private:
  struct Load {
    std::string key;
    base::Signal done;
    base::Error err;  // guarded by mu_
  };
  std::shared_ptr<Load> StartLoad(const base::Context& ctx, const std::string& key,
                                  const domain::profile::Profile& profile);
  void WaitIdle(const Hold& model);
  void CloseModel(const Hold& model);
  void CloseReplaced(const Hold& model);

  ports::OpenScorer open_;
  domain::profile::Report report_;
  LoaderHooks hooks_;
  std::mutex mu_;
  std::condition_variable idle_;  // a model's calls fell
  Hold loaded_;
  std::shared_ptr<Load> loading_;
  bool closed_ = false;
  base::CancelFunc stop_;
  std::thread task_;  // the most recent load's task; joined before the next one starts
};

class Reranking {
 public:
  // Loads the profiles once, to fail early on a broken built-in set.
  static base::Result<std::unique_ptr<Reranking>> New(std::unique_ptr<ports::ProfileSource> source,
                                                      ports::OpenScorer open, plugin::sdk::host::InferenceQueue queue,
                                                      domain::profile::Report report, LoaderHooks hooks = {});

  // One score per document, in document order.
  base::Result<std::vector<float>> Rerank(const base::Context& ctx, const std::string& query,
                                          const std::vector<std::string>& documents,
                                          const plugin::sdk::connection::Call& call);
  base::Result<plugin::sdk::connection::ListedOptions> ListModels(const base::Context& ctx,
                                                                  const plugin::sdk::connection::Call& call,
                                                                  const plugin::sdk::connection::OptionsQuery& query);
  base::Result<std::vector<plugin::sdk::connection::DetectedConnection>> DetectConnections(
      const base::Context& ctx, const plugin::sdk::connection::Call& call);
  base::Result<void> Close();

 private:
  Reranking(std::unique_ptr<ports::ProfileSource> source, ports::OpenScorer open,
            plugin::sdk::host::InferenceQueue queue, domain::profile::Report report, LoaderHooks hooks);
  base::Result<domain::profile::Profiles> LoadProfiles() const;
  base::Result<domain::profile::Profile> GetProfile(const std::string& name) const;

  std::unique_ptr<ports::ProfileSource> source_;
  plugin::sdk::host::InferenceQueue queue_;
  domain::profile::Report report_;
  Loader models_;
};

// The failure that sends the host on to its next connection: unavailable,
// no retry delay.
base::Error TryNext();

}  // namespace quorl::plugins::engines_reranking::backend::usecase::reranking
