/*
 * Builds the plugin's object graph and connects it to the server. Commands, API methods, the
 * import tool and the file-change event all end in one shared Links object, which reaches the
 * vaults through scopes opened per vault id and the downloader through a holder that rebuilds it
 * from settings. The App owns the adapters, and Links, the holder and the handlers borrow them by
 * pointer or reference, so the App must outlive them. Mount creates each part before the parts
 * that borrow it, and closing the server closes Links.
 */
#include "tools-media-importer/backend/service/service.h"

#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/server/api.h"
#include "tools-media-importer/backend/domain/address/address.h"
#include "tools-media-importer/backend/service/pages.h"
#include "tools-media-importer/backend/usecase/download/download.h"
#include "tools-media-importer/backend/usecase/download/mock.h"
#include "tools-media-importer/backend/usecase/download/ytdlp.h"
#include "tools-media-importer/backend/usecase/link/store.h"

namespace quorl::plugins::tools_media_importer::backend::service {

namespace host = sdk::host;
namespace server = sdk::server;
namespace tools = sdk::tools;
namespace command = sdk::command;
namespace link = usecase::link;
using nlohmann::json;

namespace {

// Callers of the tool plan by this text, so it has to stay in step with ImportURL, above all in
// what is reported inside the result and what fails the call.
constexpr std::string_view kToolDescription =
    "Create a link note for a web address and fetch the text published there before returning: the captions of a "
    "video with their times, or the prose of an article. The text is stored as a text version of the note, which can "
    "be read and searched. The note is named after the address and contains only the address. Where the vault "
    "already has a link note of the address, in any folder, that note is returned and its text is fetched again. An "
    "address that is not http or https is rejected. A failed fetch is reported in error and the note is kept. With "
    "downloadVideo set, the video is also downloaded to this disk in the background, and the result returns the task "
    "id of the download.";

struct CreateLinksRequest {
  std::string folder;
  std::vector<std::string> urls;
};
// A null body leaves the request empty, and a missing or null field keeps its default, so {"urls":
// null} reads as no addresses. Any other body that is not an object throws a type_error, as does a
// field of the wrong type through get_to.
void from_json(const json& j, CreateLinksRequest& r) {
  if (j.is_null()) return;
  if (!j.is_object()) throw json::type_error::create(302, "the request is not a JSON object", &j);
  if (auto it = j.find("folder"); it != j.end() && !it->is_null()) it->get_to(r.folder);
  if (auto it = j.find("urls"); it != j.end() && !it->is_null()) it->get_to(r.urls);
}

struct CopyMediaRequest {
  std::string path;
  std::string kind;
};
// Follows the same null rules as CreateLinksRequest. A missing kind stays empty, which CopyMedia
// takes as video.
void from_json(const json& j, CopyMediaRequest& r) {
  if (j.is_null()) return;
  if (!j.is_object()) throw json::type_error::create(302, "the request is not a JSON object", &j);
  if (auto it = j.find("path"); it != j.end() && !it->is_null()) it->get_to(r.path);
  if (auto it = j.find("kind"); it != j.end() && !it->is_null()) it->get_to(r.kind);
}

struct GetLinkRequest {
  std::string path;
};
// A null body or a missing path gives an empty path, which is left to Links::Read to judge.
void from_json(const json& j, GetLinkRequest& r) {
  if (j.is_null()) return;
  if (!j.is_object()) throw json::type_error::create(302, "the request is not a JSON object", &j);
  if (auto it = j.find("path"); it != j.end() && !it->is_null()) it->get_to(r.path);
}

// Errors of reading a link note, in the words the front-end reads.
base::Error ToAPIError(const base::Error& err) {
  // Three causes share one answer: the note is missing, it is not a link note, or its address is
  // not a web address. The front-end can't tell them apart.
  if (base::Is(err, link::ErrNotALinkNote()) || base::Is(err, domain::address::ErrNotAWebAddress()) ||
      base::Is(err, host::domain::ErrNotFound())) {
    return server::NewAPIError("not_found", "not a link");
  }
  // A missing vault keeps its own code, since it says nothing about the note. Errors matched by
  // neither test go out unchanged.
  if (base::Is(err, host::domain::ErrNoVault())) return server::NewAPIError("failed_precondition", "no vault");
  return err;
}

// The media kind an offered item names; only the exact words count.
base::Result<std::string> GetMedia(std::string_view item) {
  // No item means video. Matching is by case, so "Audio" is an error here, while CopyMedia would
  // take the same word as video.
  if (item.empty() || item == "video") return std::string("video");
  if (item == "audio") return std::string("audio");
  return base::Fail(base::Errorf("%w: %s offers no item %q", command::ErrBadArguments(), "link.downloadMedia",
                                 std::string(item)));
}

// Each handler holds its own share of links, so the object lives as long as the registry does. The
// first Add that fails ends the registration, and the caller gets its error.
base::Result<void> AddCommands(command::Registry& registry, std::shared_ptr<link::Links> links) {
  QUORL_RETURN_IF_ERROR(registry.Add(
      "app:file.createText",
      [links](const base::Context& ctx, const command::Request& req) -> base::Result<command::Result> {
        QUORL_ASSIGN_OR_RETURN(link::Link l, links->Read(ctx, req.Path));
        // The command fails only if the note can't be read or the fetch can't be started. The
        // message speaks of a fetch under way, not of a finished one.
        QUORL_RETURN_IF_ERROR(links->StartTextFetch(ctx, l));
        return command::Result{"Fetching the text of " + req.Path, ""};
      }));
  QUORL_RETURN_IF_ERROR(registry.Add(
      "link.downloadMedia",
      [links](const base::Context& ctx, const command::Request& req) -> base::Result<command::Result> {
        // The item is checked before the note is read, so a wrong item fails without touching the
        // vault.
        QUORL_ASSIGN_OR_RETURN(std::string media, GetMedia(req.ItemID));
        QUORL_ASSIGN_OR_RETURN(link::Link l, links->Read(ctx, req.Path));
        auto started = links->StartMediaCopy(ctx, media, l);
        if (!started) {
          // A copy already running is answered as a success, so running the command twice shows a
          // message and no error.
          if (base::Is(started.error(), link::ErrAlreadyFetching())) {
            return command::Result{"Already downloading the media of " + l.Path, ""};
          }
          return base::Fail(started.error());
        }
        // Without an error there are two outcomes: started is true when a new download began, and
        // false when the media is there already, in which case size holds its size for the
        // message.
        if (started->started) return command::Result{"Downloading the media of " + l.Path, ""};
        return command::Result{
            base::Sprintf("Downloaded the media of %s (%s)", l.Path, link::GetSizeText(started->size)), ""};
      }));
  QUORL_RETURN_IF_ERROR(registry.Add(
      "link.deleteMedia",
      [links](const base::Context& ctx, const command::Request& req) -> base::Result<command::Result> {
        QUORL_ASSIGN_OR_RETURN(link::Link l, links->Read(ctx, req.Path));
        QUORL_RETURN_IF_ERROR(links->DeleteCopy(ctx, l));
        return command::Result{"Deleted the media of " + req.Path, ""};
      }));
  return registry.Add("link.import",
                      [links](const base::Context& ctx, const command::Request& req) -> base::Result<command::Result> {
                        // Vault and folder are passed empty, as the command names neither; the
                        // import tool, by contrast, insists on a vault. A note that exists already
                        // is returned with found set, so the message says Opened and not Created.
                        QUORL_ASSIGN_OR_RETURN(auto got,
                                               links->FindOrCreate(ctx, "", "", req.Args.GetString("address")));
                        const auto& [l, found] = got;
                        // The second field carries the path of the note; the other commands here
                        // leave it empty.
                        return command::Result{(found ? "Opened " : "Created ") + l.Path, l.Path};
                      });
}

// What the note's live text holds after the fetch; an earlier text that
// survived a failed fetch is told together with the failure.
base::Result<void> ReadImportedText(const base::Context& ctx, const link::Links& links, const link::Link& l,
                                    URLImportOutput& out) {
  QUORL_ASSIGN_OR_RETURN(std::string text, links.ReadArticle(ctx, l));
  // No text is a success that leaves out untouched: hasText stays at its default, and a failed
  // fetch is told by the caller.
  if (text.empty()) return base::Ok();
  // The title and producer are read before out is changed, so a failure here leaves no half-filled
  // result.
  QUORL_ASSIGN_OR_RETURN(auto info, links.GetTextInfo(ctx, l));
  out.title = std::move(info.first);
  out.producer = std::move(info.second);
  out.hasText = true;
  // Counts bytes, not characters: "déjà" in UTF-8 has 4 letters and gives 6.
  out.bytes = static_cast<int64_t>(text.size());
  return base::Ok();
}

// Only a failure to find or create the note fails the call. Once the note exists, its path must
// reach the caller, so later failures go into error or downloadError of a successful result.
base::Result<URLImportOutput> ImportURL(const base::Context& ctx, link::Links& links, const std::string& vault,
                                        const URLImportInput& in) {
  QUORL_ASSIGN_OR_RETURN(auto got, links.FindOrCreate(ctx, vault, in.folder, in.url));
  // A reference into got, which must stay alive and unmoved until the function returns.
  const link::Link& l = got.first;
  URLImportOutput out;
  out.path = l.Path;
  // The result is kept and not returned at once, because the note may still hold text from an
  // earlier fetch. After a failed refetch the output can thus have hasText and error both set.
  auto fetched = links.FetchText(ctx, l);
  auto read = ReadImportedText(ctx, links, l, out);
  // An empty Error stands for a step that succeeded, so the branch is taken when the fetch, the
  // read or both failed, and the message covers both.
  if (base::Error err = base::Join({fetched ? base::Error() : fetched.error(), read ? base::Error() : read.error()})) {
    out.error = err.Message();
  }
  if (in.downloadVideo) {
    // An address that can't be copied is reported apart from error, so a text that was fetched
    // well does not look failed.
    if (!links.IsCopyable(l.Address)) {
      out.downloadError = link::ErrNotCopyable().Message();
    } else {
      links.StartCopy(ctx, "video", l);
      // The id is computed from the vault and path of the note, not handed back by StartCopy. It
      // must be built from the same values the copy is queued under, or the caller would follow a
      // task that does not exist.
      out.downloadTaskId = link::GetCopyTaskID(l.Vault.str(), l.Path);
    }
  }
  return out;
}

base::Result<void> AddTools(tools::Registry& registry, std::shared_ptr<link::Links> links) {
  return tools::Add<URLImportInput>(
      registry,
      tools::Spec{
          .Name = "url_import",
          .Title = "Import a URL",
          .Description = std::string(kToolDescription),
          .Effect = tools::Effect::kReadWrite,
          .Instructions =
              {"Use url_import to add a web page or a video to the vault by its address.",
               "url_import creates a link note named after the address and fetches the text published there, the "
               "prose of an article or the captions of a video, before it returns; that text can be read and "
               "searched from then on.",
               "Write your own notes about the page as separate notes that link to the link note.",
               "Set downloadVideo only when the user wants the video on this disk: the download is large and runs "
               "in the background, and the result returns its task id."},
          .Requires = {"link:open"},
      },
      [links](const base::Context& ctx, const URLImportInput& in) -> base::Result<URLImportOutput> {
        // The vault comes from the call's context and not from the input. An empty one is refused,
        // because an empty id makes the host act on the vault the window shows, and the note could
        // land there.
        std::string vault = tools::GetVault(ctx);
        if (vault.empty()) return base::Fail(base::NewError("the call names no vault"));
        return ImportURL(ctx, *links, vault, in);
      });
}

// The downloader of a set of program settings: the providers in the order
// they are asked, the video provider first (the mock when asked for), then
// the page provider for every other address.
usecase::fetchers::Open DownloaderFactory(bool mock, internal::adapter::webpage::Web& web,
                                          const internal::adapter::process::Runner& runner,
                                          const internal::adapter::tempfiles::Files& files) {
  // The mock flag is copied, but web, runner and files are captured by reference, so they must
  // outlive the returned factory and the downloaders it makes. Each call builds a fresh downloader
  // from the values given.
  return [mock, &web, &runner, &files](const usecase::fetchers::Values& values) -> std::unique_ptr<ports::Fetcher> {
    std::vector<std::unique_ptr<usecase::download::Provider>> providers;
    if (mock) {
      providers.push_back(std::make_unique<usecase::download::MockVideo>());
    } else {
      usecase::download::YtDLPOptions options;
      // The size limit and the programs are fixed when the provider is built, so a changed setting
      // takes effect only through a new downloader.
      options.copy_limit = values.Fetch.CopyMaxSize;
      providers.push_back(
          std::make_unique<usecase::download::YtDLP>(runner, files, files, values.Programs, options));
    }
    // Added in both modes, so with the mock set pages are still fetched through web.
    providers.push_back(std::make_unique<PageProvider>(web));
    return std::make_unique<usecase::download::Downloader>(std::move(providers));
  };
}

}  // namespace

App::App() = default;
App::~App() = default;

// The first failing step returns its error and leaves the members set so far. Since links_ is set
// late, a null links_ marks an App whose mounting stopped before the use cases were ready.
base::Result<void> App::Mount(server::Server& s, const host::Hosts& hosts, const MountOptions& options) {
  QUORL_ASSIGN_OR_RETURN(host::Client vaults, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(host::StoreClient store, hosts.Store());
  QUORL_ASSIGN_OR_RETURN(host::TextClient texts, hosts.Texts());
  QUORL_ASSIGN_OR_RETURN(host::QueueClient queue, hosts.Queue());
  QUORL_ASSIGN_OR_RETURN(web_, internal::adapter::webpage::Client::New());
  QUORL_ASSIGN_OR_RETURN(files_, internal::adapter::tempfiles::Files::Create());
  internal::adapter::process::RunnerOptions run_options;
  // Programs are run in the root of the temporary files, so files_ has to be created before the
  // runner.
  run_options.dir = files_->Root();
  runner_ = std::make_unique<internal::adapter::process::Runner>(run_options);
  // The factory binds the objects behind these pointers, so all three must exist by now and must
  // not be replaced while the holder lives.
  holder_ = std::make_unique<usecase::fetchers::Holder>(DownloaderFactory(options.mock, *web_, *runner_, *files_));
  // Moved to the heap and kept by the App, because Links gets a plain pointer to it and the local
  // queue ends with this function.
  queue_ = std::make_unique<host::QueueClient>(std::move(queue));
  link::Host h;
  h.plugin_id = std::string(kPluginID);
  h.open = [vaults, store, texts](const std::string& vault) -> std::unique_ptr<link::VaultScope> {
    // An empty id scopes nothing: the host acts on the vault the window shows.
    const host::domain::VaultID id(vault);
    // The three clients get the same id, so one scope never mixes notes, stored data and texts of
    // different vaults.
    return link::OpenHostScope(vaults.With(id), store.With(id), texts.With(id));
  };
  h.queue = queue_.get();
  h.entropy = &entropy_;
  h.clock = &sdk::clock::System();
  const auto* runner = runner_.get();
  // Captures the runner's pointer and not this, so it relies only on the runner staying alive.
  h.report = [runner](std::string_view what, const base::Error& err) { runner->ReportError(what, err); };
  auto* holder = holder_.get();
  // Links gets functions and not a fetcher or settings, so what the holder has at the time of the
  // call is used and Links need not be rebuilt when the configuration changes.
  links_ = std::make_shared<link::Links>(
      std::move(h), [holder] { return holder->GetFetcher(); }, [holder] { return holder->GetSettings(); });

  auto commands = std::make_shared<command::Registry>();
  QUORL_RETURN_IF_ERROR(AddCommands(*commands, links_));

  auto links = links_;
  s.SetConfigure([links, holder](const base::Context&, const server::ConfigValues& values) -> base::Result<void> {
    // The update is handed over as a callback so that Links controls when the holder changes. It
    // refers to values, which belongs to this call, so it must have run before Configure returns.
    links->Configure([&] { holder->UpdateConfig(values); });
    return base::Ok();
  });

  auto api = s.NewAPI(kPluginID);
  server::Handle<GetLinkRequest, json>(
      api, "GetLink", [links](const base::Context& ctx, const GetLinkRequest& req) -> base::Result<json> {
        auto l = links->Read(ctx, req.path);
        if (!l) return base::Fail(ToAPIError(l.error()));
        return json{{"url", l->Address}, {"isCopyable", links->IsCopyable(l->Address)}};
      });
  server::Handle<CopyMediaRequest, json>(
      api, "CopyMedia", [links](const base::Context& ctx, const CopyMediaRequest& req) -> base::Result<json> {
        auto l = links->Read(ctx, req.path);
        if (!l) return base::Fail(ToAPIError(l.error()));
        // Only the exact "audio" copies the sound alone.
        links->StartCopy(ctx, req.kind == "audio" ? "audio" : "video", *l);
        // The empty object says only that the note was read and the copy asked for. Unlike
        // link.downloadMedia, it does not tell a new copy from one that is running or done.
        return json::object();
      });
  server::Handle<CreateLinksRequest, json>(
      api, "CreateLinks", [links](const base::Context& ctx, const CreateLinksRequest& req) -> base::Result<json> {
        // Addresses that fail do not fail the call: they come back in failed beside the paths of
        // the others, so the front-end has to look at both lists.
        auto [paths, failed] = links->CreateLinks(ctx, req.folder, req.urls);
        return json{{"paths", std::move(paths)}, {"failed", std::move(failed)}};
      });
  // Checks the registrations above in one go, as the Handle calls themselves are not checked.
  QUORL_RETURN_IF_ERROR(api.Err());

  auto registry = std::make_shared<tools::Registry>();
  QUORL_RETURN_IF_ERROR(AddTools(*registry, links_));
  // Both registries are mounted only after they are filled, so a failed Add leaves neither of them
  // on the server.
  command::Mount(s, commands);
  tools::Mount(s, registry);
  // Background work is cancelled and awaited before the process ends.
  s.OnClose([links]() -> base::Result<void> {
    links->Close();
    return base::Ok();
  });
  return base::Ok();
}

base::Result<void> App::MountFromEnv(server::Server& s, const host::Hosts& hosts) {
  const char* mock = std::getenv("QUORL_TEST_MOCK_ML");
  // Only the exact word "true" selects the mock; unset, "1" and "TRUE" give the real video
  // provider.
  return Mount(s, hosts, MountOptions{.mock = mock != nullptr && std::string_view(mock) == "true"});
}

base::Result<void> App::HandleEvent(const base::Context& ctx, std::string_view event) {
  // The vault named after the prefix is not read: the follower works on the
  // vault the window shows. Every event is answered with success.
  constexpr std::string_view kPrefix = "onFilesChanged:";
  // The prefix has 15 characters and something must follow it: "onFilesChanged:" alone is ignored,
  // "onFilesChanged:a" is acted on. The test of links_ covers an event that comes before mounting
  // got that far, or after it failed.
  if (event.starts_with(kPrefix) && event.size() > kPrefix.size() && links_) links_->StartMissingTextFetch(ctx, false);
  return base::Ok();
}

base::Result<void> Mount(server::Server& s, const host::Hosts& hosts) {
  // Kept by the event handler, which the server releases after every
  // handler that borrows from the App.
  auto app = std::make_shared<App>();
  // Registered before mounting, so the handler shares ownership of the App before other handlers
  // borrow from it.
  s.OnEvent([app](const base::Context& ctx, std::string_view event) { return app->HandleEvent(ctx, event); });
  return app->MountFromEnv(s, hosts);
}

}  // namespace quorl::plugins::tools_media_importer::backend::service
