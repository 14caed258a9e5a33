#include "plugin/engines/service/service.h"

#include "plugin/sdk/host/domain/records.h"

namespace quorl::plugin::engines::service {

namespace host = sdk::host;
namespace autorun = sdk::autorun;

std::function<host::Client(const std::string&)> HostClients::VaultOf() const {
  return [vaults = Vaults](const std::string& v) { return vaults.With(host::domain::VaultID(v)); };
}

std::function<host::StoreClient(const std::string&)> HostClients::StoreOf() const {
  return [stores = Stores](const std::string& v) { return stores.With(host::domain::VaultID(v)); };
}

std::function<host::TextClient(const std::string&)> HostClients::TextsOf() const {
  return [texts = Texts](const std::string& v) { return texts.With(host::domain::VaultID(v)); };
}

FetchModelFile HostClients::Fetch() const {
  return [dependencies = Dependencies](const base::Context& ctx, std::string_view url, std::string_view sha256) {
    return dependencies.FetchModelFile(ctx, url, sha256);
  };
}

base::Result<HostClients> ConnectHost(const host::Hosts& hosts) {
  QUORL_ASSIGN_OR_RETURN(host::Client vaults, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(host::StoreClient stores, hosts.Store());
  QUORL_ASSIGN_OR_RETURN(host::TextClient texts, hosts.Texts());
  QUORL_ASSIGN_OR_RETURN(host::QueueClient queue, hosts.Queue());
  QUORL_ASSIGN_OR_RETURN(host::DependencyClient dependencies, hosts.Dependencies());
  QUORL_ASSIGN_OR_RETURN(sdk::health::Client health, hosts.Health());
  return HostClients{.Vaults = std::move(vaults),
                     .Stores = std::move(stores),
                     .Texts = std::move(texts),
                     .Queue = std::make_unique<host::QueueClient>(std::move(queue)),
                     .Dependencies = std::move(dependencies),
                     .Health = std::move(health)};
}

autorun::State StateOf(std::string_view state) {
  if (state == "done") return autorun::State::kDone;
  if (state == "running") return autorun::State::kRunning;
  return autorun::State::kStarted;
}

sdk::tools::Spec WritingTool(ToolTexts texts) {
  return sdk::tools::Spec{.Name = std::move(texts.Name),
                          .Title = std::move(texts.Title),
                          .Description = std::move(texts.Description),
                          .Effect = sdk::tools::Effect::kReadWrite,
                          .Instructions = std::move(texts.Instructions),
                          .Requires = {},
                          .GetDescription = nullptr};
}

void Engine::StartFeed(const HostClients& host, std::unique_ptr<autorun::Runs> runs, FeedOptions options) {
  runs_ = std::move(runs);
  vaults_ = std::make_unique<autorun::HostVaults>(host.Vaults, host.Stores);
  follower_ = std::make_unique<autorun::Follower>(*vaults_, *runs_, options.IsFile, std::move(options.Names),
                                                  options.Report);
  feed_ = std::make_shared<autorun::Automatic>(*follower_, *options.Shown, std::move(options.SettingKey),
                                               options.Report);
  slot_.Set(feed_);
}

base::Result<void> Engine::HandleEvent(const base::Context& ctx, std::string_view event) {
  return slot_.HandleEvent(ctx, event);
}

}  // namespace quorl::plugin::engines::service
