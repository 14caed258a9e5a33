// The importer program's spine: the host's clients wired into the link use
// case, the settings holder and its downloader, the host's Configure and
// events, the JSON API for the front-end, the commands and the agent tool.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/command/command.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/record.h"
#include "plugin/sdk/tools/tools.h"
#include "tools-media-importer/backend/internal/adapter/process/runner.h"
#include "plugin/sdk/host/queue.h"
#include "tools-media-importer/backend/internal/adapter/random/entropy.h"
#include "tools-media-importer/backend/internal/adapter/tempfiles/files.h"
#include "tools-media-importer/backend/internal/adapter/webpage/client.h"
#include "tools-media-importer/backend/usecase/fetchers/fetchers.h"
#include "tools-media-importer/backend/usecase/link/links.h"

namespace quorl::plugins::tools_media_importer::backend::service {

namespace sdk = ::quorl::plugin::sdk;

inline constexpr std::string_view kPluginID = "qx.quorl.tools.media.importer";

struct URLImportInput {
  std::string url;
  std::string folder;
  bool downloadVideo = false;
  static constexpr auto Fields() {
    return std::tuple{
        sdk::tools::Describe(&URLImportInput::url, "url", "the http or https address to import"),
        sdk::tools::Describe(&URLImportInput::folder, "folder",
                             "the folder of a new link note, relative to the vault root; the root by default",
                             sdk::tools::kOmitEmpty),
        sdk::tools::Describe(&URLImportInput::downloadVideo, "downloadVideo",
                             "also download the video at the address to this disk; the download is large, so set it "
                             "only when the video is needed offline",
                             sdk::tools::kOmitEmpty)};
  }
};

struct URLImportOutput {
  std::string path;
  std::string title;
  std::string producer;
  int64_t bytes = 0;
  bool hasText = false;
  std::string error;
  std::string downloadTaskId;
  std::string downloadError;
  static constexpr auto Fields() {
    namespace t = sdk::tools;
    return std::tuple{
        t::Describe(&URLImportOutput::path, "path",
                    "the link note of the address, created or found, relative to the vault root"),
        t::Describe(&URLImportOutput::title, "title", "the title of the page or the video", t::kOmitEmpty),
        t::Describe(&URLImportOutput::producer, "producer",
                    "what fetched the text: captions for the words of a video, article for the prose of a page",
                    t::kOmitEmpty),
        t::Describe(&URLImportOutput::bytes, "bytes", "the size of the fetched text in bytes", t::kOmitEmpty),
        t::Describe(&URLImportOutput::hasText, "hasText",
                    "true when text was fetched; false when the address publishes no text or the fetch failed"),
        t::Describe(&URLImportOutput::error, "error", "error message when the text was not fetched; the link note is kept",
                    t::kOmitEmpty),
        t::Describe(&URLImportOutput::downloadTaskId, "downloadTaskId",
                    "the id of the background download of the video in the list of tasks", t::kOmitEmpty),
        t::Describe(&URLImportOutput::downloadError, "downloadError", "the reason no download was started",
                    t::kOmitEmpty)};
  }
};

// How the downloader is opened.
struct MountOptions {
  // QUORL_TEST_MOCK_ML was exactly "true".
  bool mock = false;
};

class App {
 public:
  App();
  ~App();

  base::Result<void> Mount(sdk::server::Server& server, const sdk::host::Hosts& hosts, const MountOptions& options);
  // Reads the mock switch from the environment.
  base::Result<void> MountFromEnv(sdk::server::Server& server, const sdk::host::Hosts& hosts);
  base::Result<void> HandleEvent(const base::Context& ctx, std::string_view event);

 private:
  // The work files and the runner outlive the downloaders that use them.
  std::unique_ptr<internal::adapter::tempfiles::Files> files_;
  std::unique_ptr<internal::adapter::process::Runner> runner_;
  internal::adapter::random::Entropy entropy_;
  std::unique_ptr<internal::adapter::webpage::Client> web_;
  std::unique_ptr<plugin::sdk::host::QueueClient> queue_;
  std::unique_ptr<usecase::fetchers::Holder> holder_;
  // Shared with the handlers the server keeps for as long as it serves.
  std::shared_ptr<usecase::link::Links> links_;
};

// The plugin's mount: the App over the hosts, its API, commands, tools and
// events.
base::Result<void> Mount(sdk::server::Server& s, const sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::tools_media_importer::backend::service
