/*
 * Offers the tags of a vault through a JSON API, the tag_list tool and three search functions, and
 * passes file events on to the cache. Reads go through one shared cache of tag maps; SetTags goes
 * through a setter that takes its map from that cache and opens the vault's clients itself. The
 * free Mount builds the App, attaches its routes and registries to the server and hands it to the
 * event handler, which keeps it alive. Each entrance finds the vault in its own way: a request
 * header, the tool's context, the search call or the event's name.
 */
#include "tools-taxonomy/backend/service/service.h"

#include <algorithm>

#include "base/format.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/server/api.h"

namespace quorl::plugins::tools_taxonomy::backend::service {

namespace host = sdk::host;
namespace server = sdk::server;
namespace tools = sdk::tools;
namespace sf = sdk::searchfunction;
namespace tags = domain::tags;
using nlohmann::json;

namespace {

// Callers of the tool read this text, so a change in how tags nest or compare has to be made here
// too.
constexpr std::string_view kToolDescription =
    "List the tags of the notes of the vault as a tree read depth first, each with the number of notes that have "
    "it or a tag nested under it. A note's tags are the frontmatter key tags, a list or a single text; a tag nests "
    "under another with a slash, as Projects/Web under Projects. Tags are compared without case, and a leading # is "
    "not part of the tag. Pass under to list one tag and the tags nested under it.";

struct Empty {};
// Accepts whatever JSON arrives, null included, since the methods that use it need only the vault.
void from_json(const json&, Empty&) {}

struct SetTagsRequest {
  std::vector<std::string> paths;
  std::vector<std::string> toggles;
};
// A null request, or a field that is absent or null, leaves the lists empty. Any other wrong shape
// throws the JSON library's type error, the same kind get_to throws for a field of the wrong type.
void from_json(const json& j, SetTagsRequest& r) {
  if (j.is_null()) return;
  if (!j.is_object()) throw json::type_error::create(302, "the request is not a JSON object", &j);
  if (auto it = j.find("paths"); it != j.end() && !it->is_null()) it->get_to(r.paths);
  if (auto it = j.find("toggles"); it != j.end() && !it->is_null()) it->get_to(r.toggles);
}

// A context without a header and a header without a vault end in the same error.
base::Result<std::string> RequestVault(const base::Context& ctx) {
  const auto* header = server::GetHeader(ctx);
  std::string vault = header ? server::GetRequestVault(*header) : "";
  if (vault.empty()) return base::Fail(server::NewAPIError("failed_precondition", "the request names no vault"));
  return vault;
}

// Gives the two host errors an API code and keeps the message with its added context. Callers wrap
// with %w first, so the test must look through the wrapping; other errors pass unchanged.
base::Error ConvertError(const base::Error& err) {
  if (base::Is(err, host::domain::ErrNoVault())) return server::NewAPIError("failed_precondition", err.Message());
  if (base::Is(err, host::domain::ErrNoPermission())) return server::NewAPIError("permission_denied", err.Message());
  return err;
}

// Writes a node before its children, so an entry's parent is the nearest earlier entry with a
// depth one less: Projects at 0, then Projects/Web at 1.
void WriteEntries(const std::vector<tags::Node>& nodes, int64_t depth, std::vector<TagEntry>& out) {
  for (const auto& n : nodes) {
    out.push_back(TagEntry{n.Tag, n.Name, depth, n.Count});
    WriteEntries(n.Children, depth + 1, out);
  }
}

using Lister = std::function<base::Result<usecase::tagcache::Paths>(const base::Context&, const std::string& vault,
                                                                      std::string_view tag)>;

// Builds both halves of a search function on one listing step, so Find and Match agree on the tag
// check, the paths and the warning. The name and the lister are captured by value because the
// returned function outlives this call.
sf::Function MakeFunction(std::string name, bool needsTag, Lister list) {
  auto listed = [name, needsTag, list](const base::Context& ctx,
                                       const sf::Call& call) -> base::Result<std::pair<std::vector<std::string>, std::string>> {
    std::string tag;
    if (needsTag) {
      // A missing argument and one that cleans to nothing, such as #, are both refused. Passed on,
      // the empty tag would make hasTag answer like hasAnyTag.
      tag = tags::Clean(call.Arguments.GetString("tag").value_or(""));
      if (tag.empty()) return base::Fail(base::Errorf("%w: %s needs a tag", sf::ErrInvalidArguments(), name));
    }
    QUORL_ASSIGN_OR_RETURN(auto paths, list(ctx, call.VaultID, tag));
    std::string warning;
    if (paths.MayBeStale) warning = base::Sprintf("the tags may be out of date (index generation %s)", call.IndexGeneration);
    return std::pair{std::move(paths.Paths), std::move(warning)};
  };
  sf::Function f;
  f.Find = [listed](const base::Context& ctx, const sf::Call& call, int64_t limit) -> base::Result<sf::Found> {
    QUORL_ASSIGN_OR_RETURN(auto got, listed(ctx, call));
    sf::Found found;
    // Counted before the limit is applied: five matches with a limit of 2 give two paths and a
    // count of 5. A limit of zero or less gives the count alone.
    found.EstimatedCount = static_cast<int64_t>(got.first.size());
    if (limit > 0) {
      size_t n = std::min(got.first.size(), static_cast<size_t>(limit));
      found.Paths.assign(got.first.begin(), got.first.begin() + static_cast<std::ptrdiff_t>(n));
    }
    found.Warning = std::move(got.second);
    return found;
  };
  f.Match = [listed](const base::Context& ctx, const sf::Call& call,
                     const std::vector<std::string>& candidates) -> base::Result<sf::Matched> {
    QUORL_ASSIGN_OR_RETURN(auto got, listed(ctx, call));
    sf::Matched matched;
    for (const auto& c : candidates) {
      // The search needs the listed paths in ascending byte order; in any other order it would
      // miss matches. The result keeps the order of the candidates.
      if (std::binary_search(got.first.begin(), got.first.end(), c)) matched.Paths.push_back(c);
    }
    matched.Warning = std::move(got.second);
    return matched;
  };
  return f;
}

}  // namespace

// The cache takes a copy of open and the setter gets the original by move at the end; moving it
// earlier would leave the cache without a usable one.
App::App(usecase::tagcache::Open open)
    : cache_(std::make_shared<usecase::tagcache::Caches>(open)),
      tools_(std::make_shared<tools::Registry>()),
      functions_(std::make_shared<sf::Registry>()) {
  auto cache = cache_;
  setter_ = std::make_shared<usecase::settags::UseCase>(
      [cache](const base::Context& ctx, const std::string& vault) { return cache->GetMap(ctx, vault); },
      std::move(open));
}

// Registering a tool or function can fail, which a constructor cannot return, so it is done here.
// The handlers hold the shared cache and not the App.
base::Result<std::unique_ptr<App>> App::New(usecase::tagcache::Open open) {
  std::unique_ptr<App> app(new App(std::move(open)));
  auto cache = app->cache_;
  QUORL_RETURN_IF_ERROR(tools::Add<TagListInput>(
      *app->tools_,
      tools::Spec{.Name = "tag_list",
                  .Title = "List tags",
                  .Description = std::string(kToolDescription),
                  .Effect = tools::Effect::kReadOnly},
      [cache](const base::Context& ctx, const TagListInput& in) -> base::Result<TagListOutput> {
        std::string vault = tools::GetVault(ctx);
        if (vault.empty()) return base::Fail(base::NewError("the call names no vault"));
        // The text goes on uncleaned, because a blank one means the whole tree while a lone #
        // means no tag; cleaning here would make them equal.
        QUORL_ASSIGN_OR_RETURN(auto tree, cache->GetTree(ctx, vault, in.under));
        TagListOutput out;
        WriteEntries(tree, 0, out.tags);
        return out;
      }));
  // Serves hasTag and also hasAnyTag, which passes an empty tag to get every tagged note.
  auto tagged = [cache](const base::Context& ctx, const std::string& v, std::string_view t) {
    return cache->ListTaggedPaths(ctx, v, t);
  };
  auto exactly = [cache](const base::Context& ctx, const std::string& v, std::string_view t) {
    return cache->ListExactlyTaggedPaths(ctx, v, t);
  };
  QUORL_RETURN_IF_ERROR(app->functions_->Add("hasTag", MakeFunction("hasTag", true, tagged)));
  QUORL_RETURN_IF_ERROR(app->functions_->Add("hasTagExactly", MakeFunction("hasTagExactly", true, exactly)));
  QUORL_RETURN_IF_ERROR(app->functions_->Add("hasAnyTag", MakeFunction("hasAnyTag", false, tagged)));
  return app;
}

void App::Mount(server::Server& s) {
  tools::Mount(s, tools_);
  sf::Mount(s, functions_);
  auto api = s.NewAPI(kServiceName);
  auto cache = cache_;
  auto setter = setter_;
  server::Handle<Empty, json>(api, "GetTags", [cache, setter](const base::Context& ctx, const Empty&) -> base::Result<json> {
    QUORL_ASSIGN_OR_RETURN(std::string vault, RequestVault(ctx));
    auto map = cache->GetMap(ctx, vault);
    // Context is added before converting, so the message names the failed step and the host error
    // can still be recognised.
    if (!map) return base::Fail(ConvertError(base::Errorf("get the tags: %w", map.error())));
    auto recent = setter->ListRecent(ctx, vault);
    if (!recent) return base::Fail(ConvertError(base::Errorf("get the recent tags: %w", recent.error())));
    auto counts = tags::GetCounts(*map);
    json list = json::array();
    // Points into counts, which must stay unchanged until the recent list is built.
    std::map<std::string, const std::string*> spelled;
    for (const auto& c : counts) {
      list.push_back({{"tag", c.Tag}, {"count", c.Count}});
      spelled.emplace(tags::GetKey(c.Tag), &c.Tag);
    }
    json rec = json::array();
    for (const auto& r : *recent) {
      // A recent tag is answered as the notes spell it, and left out if no note has it any more.
      if (auto it = spelled.find(tags::GetKey(r)); it != spelled.end()) rec.push_back(*it->second);
    }
    return json{{"tags", std::move(list)}, {"recent", std::move(rec)}};
  });
  server::Handle<SetTagsRequest, json>(
      api, "SetTags", [setter](const base::Context& ctx, const SetTagsRequest& req) -> base::Result<json> {
        QUORL_ASSIGN_OR_RETURN(std::string vault, RequestVault(ctx));
        // Err fails the request as a whole. An error on a single note is reported beside that
        // note, and the reply still succeeds.
        auto outcome = setter->Execute(ctx, vault, req.paths, req.toggles);
        if (outcome.Err) return base::Fail(ConvertError(base::Errorf("set the tags: %w", outcome.Err)));
        json notes = json::array();
        for (const auto& r : outcome.Results) {
          json note = {{"path", r.Path}, {"tags", r.Tags}};
          if (r.Err) note["error"] = r.Err.Message();
          notes.push_back(std::move(note));
        }
        return json{{"notes", std::move(notes)}};
      });
  server::Handle<Empty, json>(api, "GetTagMap", [cache](const base::Context& ctx, const Empty&) -> base::Result<json> {
    QUORL_ASSIGN_OR_RETURN(std::string vault, RequestVault(ctx));
    auto map = cache->GetMap(ctx, vault);
    if (!map) return base::Fail(ConvertError(base::Errorf("get the tag map: %w", map.error())));
    // Starts as an object so that a vault without tags answers {} and not null.
    json out = json::object();
    for (const auto& [path, list] : *map) out[path] = list;
    return json{{"tags", std::move(out)}};
  });
  // Kept for MountErr, since this method returns nothing.
  routeErr_ = api.Err();
}

// The vault follows the prefix: onFilesChanged:V1 updates V1. Other events, and the prefix with no
// vault after it, succeed without doing anything.
base::Result<void> App::HandleEvent(const base::Context& ctx, std::string_view event) {
  constexpr std::string_view kPrefix = "onFilesChanged:";
  if (!event.starts_with(kPrefix) || event.size() == kPrefix.size()) return base::Ok();
  return cache_->UpdateVault(ctx, std::string(event.substr(kPrefix.size())));
}

// The two clients are obtained once, so a missing one fails at mounting; the returned function
// only binds copies of them to a vault.
base::Result<usecase::tagcache::Open> OpenHosts(const host::Hosts& hosts) {
  QUORL_ASSIGN_OR_RETURN(host::Client client, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(host::StoreClient store, hosts.Store());
  return [client, store](const std::string& vault) {
    return usecase::tagcache::Vault{client.With(host::domain::VaultID(vault)),
                                    store.With(host::domain::VaultID(vault))};
  };
}

base::Result<void> Mount(server::Server& s, const host::Hosts& hosts) {
  QUORL_ASSIGN_OR_RETURN(usecase::tagcache::Open open, OpenHosts(hosts));
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<App> made, App::New(std::move(open)));
  // Kept by the event handler, which the server holds for as long as it
  // serves.
  std::shared_ptr<App> app = std::move(made);
  app->Mount(s);
  s.OnEvent([app](const base::Context& ctx, std::string_view event) { return app->HandleEvent(ctx, event); });
  // Reports a route that failed to register, which App::Mount could only store.
  return app->MountErr();
}

}  // namespace quorl::plugins::tools_taxonomy::backend::service
