// The tags plugin: its JSON API for the front-end, the tool tag_list, the
// query functions hasTag, hasTagExactly and hasAnyTag, and the event after
// files of a vault changed, all answered from the tag cache.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/searchfunction/searchfunction.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/record.h"
#include "plugin/sdk/tools/tools.h"
#include "tools-taxonomy/backend/usecase/settags/settags.h"
#include "tools-taxonomy/backend/usecase/tagcache/tagcache.h"

namespace quorl::plugins::tools_taxonomy::backend::service {

namespace sdk = ::quorl::plugin::sdk;

inline constexpr std::string_view kServiceName = "qx.quorl.tools.taxonomy";

struct TagListInput {
  std::string under;
  static constexpr auto Fields() {
    return std::tuple{sdk::tools::Describe(&TagListInput::under, "under",
                                           "a tag: list only it and the tags nested under it", sdk::tools::kOmitEmpty)};
  }
};

struct TagEntry {
  std::string tag;
  std::string name;
  int64_t depth = 0;
  int64_t count = 0;
  static constexpr auto Fields() {
    return std::tuple{
        sdk::tools::Describe(&TagEntry::tag, "tag", "the whole tag, its levels joined by slashes"),
        sdk::tools::Describe(&TagEntry::name, "name", "the last level of the tag"),
        sdk::tools::Describe(&TagEntry::depth, "depth", "the level of the tag in the tree, 0 for a tag nested under none"),
        sdk::tools::Describe(&TagEntry::count, "count",
                             "the number of notes that have the tag or a tag nested under it")};
  }
};

struct TagListOutput {
  std::vector<TagEntry> tags;
  static constexpr auto Fields() {
    return std::tuple{sdk::tools::Describe(
        &TagListOutput::tags, "tags",
        "the tags of the vault as a tree read depth first: each tag is followed by the tags nested under it, and "
        "siblings come by count, the larger first")};
  }
};

class App {
 public:
  static base::Result<std::unique_ptr<App>> New(usecase::tagcache::Open open);

  void Mount(sdk::server::Server& server);
  base::Result<void> HandleEvent(const base::Context& ctx, std::string_view event);

  // The first problem met while mounting the JSON API.
  base::Result<void> MountErr() const { return routeErr_; }

 private:
  explicit App(usecase::tagcache::Open open);

  // Shared with the handlers the server keeps, which hold it for as long
  // as the server serves.
  std::shared_ptr<usecase::tagcache::Caches> cache_;
  std::shared_ptr<usecase::settags::UseCase> setter_;
  std::shared_ptr<sdk::tools::Registry> tools_;
  std::shared_ptr<sdk::searchfunction::Registry> functions_;
  base::Result<void> routeErr_;
};

// The Open function over the hosts: one vault client and one store client,
// copied per vault; the first that cannot be made fails.
base::Result<usecase::tagcache::Open> OpenHosts(const sdk::host::Hosts& hosts);

// The plugin's mount: the App over the hosts, its API and its events.
base::Result<void> Mount(sdk::server::Server& s, const sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::tools_taxonomy::backend::service
