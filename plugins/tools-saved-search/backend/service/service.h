// The saved-search plugin: a query kept in a note runs on the host's search
// service and its last results are kept in the plugin's store, refreshed in
// the background after index changes and streamed to the plugin's page. Its
// JSON API, its two agent tools, the index-changed event and the settings.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/record.h"
#include "plugin/sdk/tools/tools.h"
#include "tools-saved-search/backend/internal/adapter/settings/settings.h"
#include "tools-saved-search/backend/ports/ports.h"
#include "tools-saved-search/backend/usecase/refresh/runner.h"
#include "tools-saved-search/backend/usecase/savedsearch/savedsearch.h"

namespace quorl::plugins::tools_saved_search::backend::service {

namespace sdk = ::quorl::plugin::sdk;

// Mount registers the JSON API under this name, so callers have to use exactly the same string.
inline constexpr std::string_view kServiceName = "qx.quorl.tools.saved.search";

// What the plugin holds of the host.
struct Hosts {
  // Takes a vault id and gives adapters bound to that vault, new ones at each call.
  refresh::OpenVault Open;
  // This and Tasks exist once for all vaults, unlike what Open gives.
  std::unique_ptr<ports::Window> Window;
  std::unique_ptr<ports::Tasks> Tasks;
};

using OpenHosts = std::function<base::Result<Hosts>()>;

// Input of saved_search_create. An empty folder means that the call chose none.
struct CreateInput {
  std::string title;
  std::string folder;
  std::string query;
  // Ties each member to its name and description for the SDK's tools; a member added to the struct
  // without an entry here stays unknown to them. The same holds for the other structs with Fields.
  static constexpr auto Fields() {
    return std::tuple{
        sdk::tools::Describe(&CreateInput::title, "title",
                             "the title of the saved search note; the file is named after it"),
        sdk::tools::Describe(&CreateInput::folder, "folder",
                             "the folder of the vault to put the note in, relative to the vault folder; default: the "
                             "folder of the setting, else the vault folder",
                             sdk::tools::kOmitEmpty),
        sdk::tools::Describe(&CreateInput::query, "query", "the search query, as library_query takes it")};
  }
};

struct UpdateInput {
  std::string path;
  // Optional, so that a call without a query stays distinct from one that sends an empty string.
  std::optional<std::string> query;
  static constexpr auto Fields() {
    return std::tuple{
        sdk::tools::Describe(&UpdateInput::path, "path",
                             "the path of the saved search note, relative to the vault folder"),
        sdk::tools::Describe(&UpdateInput::query, "query", "the new query, as library_query takes it")};
  }
};

struct ToolProblem {
  int64_t line = 0;
  int64_t column = 0;
  int64_t endLine = 0;
  int64_t endColumn = 0;
  std::string message;
  static constexpr auto Fields() {
    return std::tuple{
        sdk::tools::Describe(&ToolProblem::line, "line", "the line of the problem in the query, counted from 1"),
        sdk::tools::Describe(&ToolProblem::column, "column",
                             "the column of the problem, in characters, counted from 1"),
        sdk::tools::Describe(&ToolProblem::endLine, "endLine",
                             "the line of the last character of a problem over more than one, else 0",
                             sdk::tools::kOmitEmpty),
        sdk::tools::Describe(&ToolProblem::endColumn, "endColumn",
                             "the column of the last character of a problem over more than one, else 0",
                             sdk::tools::kOmitEmpty),
        sdk::tools::Describe(&ToolProblem::message, "message", "what is wrong")};
  }
};

// Answer of both tools, for a written note as well as for a refused query. When errors is not
// empty nothing was written, so the other members then describe no note.
struct SavedOutput {
  std::string path;
  std::string uri;
  // Described without kOmitEmpty, unlike the optional members, because 0 is an answer in itself:
  // the search ran and found nothing.
  int64_t resultCount = 0;
  std::string order;
  // Text made by FormatTime, so "" stands for results that were never computed.
  std::string computedAt;
  std::vector<std::string> warnings;
  std::vector<ToolProblem> errors;
  static constexpr auto Fields() {
    return std::tuple{
        sdk::tools::Describe(&SavedOutput::path, "path", "the path of the note written; absent when nothing was written",
                             sdk::tools::kOmitEmpty),
        sdk::tools::Describe(&SavedOutput::uri, "uri", "the address of the note; use it as the target of a markdown link",
                             sdk::tools::kOmitEmpty),
        sdk::tools::Describe(&SavedOutput::resultCount, "resultCount", "how many results the first run found"),
        sdk::tools::Describe(&SavedOutput::order, "order",
                             "reranked when a reranking service ordered the results, fused when the scores of the "
                             "query did",
                             sdk::tools::kOmitEmpty),
        sdk::tools::Describe(&SavedOutput::computedAt, "computedAt", "when the results were computed, RFC 3339",
                             sdk::tools::kOmitEmpty),
        sdk::tools::Describe(&SavedOutput::warnings, "warnings", "what limited the result, or why the run failed",
                             sdk::tools::kOmitEmpty),
        sdk::tools::Describe(&SavedOutput::errors, "errors",
                             "the problems of a query that is not valid; nothing is written when there are any",
                             sdk::tools::kOmitEmpty)};
  }
};

// "" for the zero time, else UTC "YYYY-MM-DDTHH:MM:SSZ".
std::string FormatTime(base::Time t);

// Owns everything the plugin keeps while the server runs. Mount comes first, as it sets what
// GetParts needs; HandleEvent relies on it. The registered handlers hold this, so the object must
// stay at its address; its reference and unique_ptr members rule out copies, and the declared
// destructor leaves no implicit move.
class App {
 public:
  // Takes over the settings store but only borrows the clock, which must outlive the App.
  App(std::unique_ptr<settings::Store> settings, base::Clock& clock);
  ~App();

  // The plugin's parts are made over the hosts' clients at the first need.
  base::Result<void> Mount(sdk::server::Server& server, const sdk::host::Hosts& hosts);
  base::Result<void> HandleEvent(const base::Context& ctx, std::string_view event);

 private:
  // Defined in the source file, so its members can change without touching this header.
  struct Parts;
  // The pointer is borrowed from parts_ and is not to be deleted by the caller.
  base::Result<Parts*> GetParts();
  base::Result<std::string> GetShownVault(const base::Context& ctx);
  base::Result<void> UpdateSettings(const base::Context& ctx, const std::map<std::string, std::string>& values);
  base::Result<std::shared_ptr<sdk::tools::Registry>> NewRegistry();

  OpenHosts open_;
  std::unique_ptr<settings::Store> settings_;
  base::Clock& clock_;
  // Points to the same object as clock_, with a deleter that does nothing; the last handle to go
  // leaves the clock alone.
  std::shared_ptr<base::Clock> sharedClock_;
  std::unique_ptr<ports::Log> log_;
  std::unique_ptr<ports::Entropy> entropy_;
  // Declared last so that it is destroyed first: the runner and the use case in it hold raw
  // pointers to the settings, log and entropy above. Empty until GetParts succeeds.
  std::unique_ptr<Parts> parts_;
};

// What the plugin holds of the SDK's host clients; the first that cannot be
// made fails.
base::Result<Hosts> Connect(const sdk::host::Hosts& hosts);

// The plugin's mount: the App over the hosts, its API, tools and events.
base::Result<void> Mount(sdk::server::Server& s, const sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::tools_saved_search::backend::service
