// What the fake host's services share: the host's state behind one mutex,
// the caller of a call, and the vault it chose.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/testing/fakehost/controls.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugin::sdk::testing::fakehost {

struct HostVault {
  std::string id;
  std::string name;
  // The vault's folder: its temporary tree, or a folder AddVault was given.
  std::unique_ptr<base::testing::TempTree> tree;
  std::filesystem::path root;
  // Raised by every WriteFile, as the host's write version.
  uint64_t version = 0;
  Lookups lookups;
  // The name of the lease that holds the vault's edit lock; empty: free.
  std::string held_by;
};

struct Lease {
  std::string vault_id;
  // Fires when the lease's hold has run out.
  base::Timer expiry;
};

struct FakeHost::State {
  explicit State(Options options);
  ~State();

  Options options;
  base::Clock* clock = nullptr;
  std::unique_ptr<base::Clock> own_clock;
  // Caches of the plugins, kept outside the vaults as the host keeps them.
  base::testing::TempTree storage;

  mutable std::mutex mu;
  std::condition_variable changed;  // a lock freed, moves signalled
  std::vector<std::unique_ptr<HostVault>> vaults;
  std::string shown;
  std::map<std::string, std::deque<Reply>> programs;  // procedure -> replies
  std::vector<Recorded> requests;
  std::vector<::quorl::v1::OpenTab> tabs;
  std::string active_tab;
  std::vector<std::string> focused;
  std::vector<LogEntry> logs;
  // The feed, queue, texts, search, model files and health; each locks itself.
  Controls controls;
  std::map<std::string, Lease> leases;
  uint64_t lock_count = 0;
  uint64_t moves = 0;
  uint64_t vault_count = 0;  // names the vaults AddVault adds
  // Frees the leases whose hold ran out; started with the first lease.
  std::thread keeper;
  bool closing = false;
  // Done once the host is going: hung and delayed calls end with it.
  base::Context closed = base::Context::Background();
  base::CancelFunc close;

  std::shared_ptr<shared::protocol::connect::HttpHandler> handler;
  std::unique_ptr<shared::protocol::connect::LoopbackServer> server;

  // The vault of that id; null when the list holds none. Under mu.
  HostVault* FindLocked(std::string_view id);
  // Frees a lease and the vault's lock; false when no lease has the name.
  bool Release(const std::string& name);
  bool ReleaseLocked(const std::string& name);
  // Grants a lease of the vault's lock, under mu.
  std::string GrantLocked(HostVault& vault);
  void Keep();
};

// The plugin that the interceptor found for the call's token.
const Plugin& CallerOf(const base::Context& ctx);
base::Context WithCaller(const base::Context& ctx, const Plugin* plugin);

// The vault that a call works on: the one "Quorl-Vault" names (RPC not found
// when the host lists none of that id), else the one the window shows; null
// when neither.
base::Result<HostVault*> SelectVault(FakeHost::State& state, const shared::protocol::connect::Headers& header);

// Services, mounted at their prefixes.
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewVaultService(
    std::weak_ptr<FakeHost::State> state, std::vector<shared::protocol::connect::Option> options);
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewWindowService(
    std::weak_ptr<FakeHost::State> state, std::vector<shared::protocol::connect::Option> options);
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewStoreService(
    std::weak_ptr<FakeHost::State> state, std::vector<shared::protocol::connect::Option> options);
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewLogService(
    std::weak_ptr<FakeHost::State> state, std::vector<shared::protocol::connect::Option> options);
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewPluginService(
    std::vector<shared::protocol::connect::Option> options);
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewQueueService(
    std::weak_ptr<FakeHost::State> state, std::vector<shared::protocol::connect::Option> options);
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewTextService(
    std::weak_ptr<FakeHost::State> state, std::vector<shared::protocol::connect::Option> options);
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewSearchService(
    std::weak_ptr<FakeHost::State> state, std::vector<shared::protocol::connect::Option> options);
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewDependencyService(
    std::weak_ptr<FakeHost::State> state, std::vector<shared::protocol::connect::Option> options);
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewHealthService(
    std::weak_ptr<FakeHost::State> state, std::vector<shared::protocol::connect::Option> options);

// The interceptor in front of every procedure: records the request, plays
// a programmed reply, checks the batch limits, the token and the permission.
std::shared_ptr<shared::protocol::connect::Interceptor> NewFront(std::weak_ptr<FakeHost::State> state);

}  // namespace quorl::plugin::sdk::testing::fakehost

namespace quorl::plugin::sdk::testing::fakehost {

// The state while a service runs a call; unavailable once the host is gone.
base::Result<std::shared_ptr<FakeHost::State>> Lock(const std::weak_ptr<FakeHost::State>& state);

// A service's plain answer.
template <typename Res>
base::Result<shared::protocol::connect::Response<Res>> Answer(Res msg) {
  return shared::protocol::connect::Response<Res>(std::move(msg));
}

}  // namespace quorl::plugin::sdk::testing::fakehost
