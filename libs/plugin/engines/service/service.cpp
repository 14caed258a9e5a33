/*
 * Builds what an engine plugin mounts: a download callable, the spec of a writing tool, and the
 * automatic feed. StartFeed stacks the feed from the bottom up and puts it in the slot, the one
 * thing HandleEvent reads. Engine::Mount copies feed_ into its handlers, so StartFeed has to come
 * before it.
 */
#include "plugin/engines/service/service.h"

#include "plugin/sdk/host/domain/records.h"

namespace quorl::plugin::engines::service {

namespace host = sdk::host;
namespace autorun = sdk::autorun;

FetchModelFile FetchOver(host::DependencyClient dependencies) {
  return [dependencies = std::move(dependencies)](const base::Context& ctx, std::string_view url,
                                                  std::string_view sha256) {
    return dependencies.FetchModelFile(ctx, url, sha256);
  };
}

autorun::State StateOf(std::string_view state) {
  // The match is exact, case included: "Done" falls through to kStarted.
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

base::Result<void> Engine::StartFeed(const host::Hosts& hosts, std::unique_ptr<autorun::Runs> runs,
                                     FeedOptions options) {
  // Both clients are made before a member is set, so a failure here leaves the engine as it was.
  QUORL_ASSIGN_OR_RETURN(host::Client vaults, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(host::StoreClient stores, hosts.Store());
  runs_ = std::move(runs);
  vaults_ = std::make_unique<autorun::HostVaults>(std::move(vaults), std::move(stores));
  // Built over the objects that runs_ and vaults_ hold, so both must be set by now. The members
  // are declared in this order too, and so the follower is destroyed before them.
  follower_ = std::make_unique<autorun::Follower>(*vaults_, *runs_, options.IsFile, std::move(options.Names),
                                                  options.Report);
  // Shown is dereferenced, so the caller must set it although its default is null.
  feed_ = std::make_shared<autorun::Automatic>(*follower_, *options.Shown, std::move(options.SettingKey),
                                               options.Report);
  slot_.Set(feed_);
  return base::Ok();
}

base::Result<void> Engine::HandleEvent(const base::Context& ctx, std::string_view event) {
  return slot_.HandleEvent(ctx, event);
}

}  // namespace quorl::plugin::engines::service
