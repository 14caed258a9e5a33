/*
 * Wires the proofreading use case to the host and exposes it in two ways. Mount opens the host
 * clients and the model connections, builds the use case on them, and registers a command that
 * stores a corrected version and a JSON method that only returns corrections. Both handlers share
 * one Parts object, which keeps everything they run on alive. Settings arrive through the server's
 * config callback and are read back when a run asks for them, so no remount is needed after a
 * change.
 */
#include "tools-proofreading/backend/service/service.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/server/api.h"
#include "tools-proofreading/backend/internal/adapter/hostclient/hostclient.h"
#include "tools-proofreading/backend/internal/adapter/model/model.h"
#include "tools-proofreading/backend/internal/adapter/settings/settings.h"

namespace quorl::plugins::tools_proofreading::backend::service {

namespace {

namespace command = plugin::sdk::command;
namespace connection = plugin::sdk::connection;
namespace model = internal::adapter::model;
namespace proofread = usecase::proofread;

constexpr char kMockVar[] = "QUORL_TEST_MOCK_ML";
using nlohmann::json;

// The front-end's request: the whole text of a note as the page read it.
struct CorrectTextRequest {
  std::string text;
};

// The JSON library finds this function by its name and argument types, so the signature must stay.
// A null request, or a missing or null text, leaves the text empty, while a wrong type throws.
[[maybe_unused]] void from_json(const json& j, CorrectTextRequest& r) {
  if (j.is_null()) return;
  if (!j.is_object()) throw json::type_error::create(302, "the request is not a JSON object", &j);
  if (const json* t = plugin::sdk::server::FindMember(j, "text"); t && !t->is_null()) {
    if (!t->is_string()) throw json::type_error::create(302, "text is not a text", t);
    r.text = t->get<std::string>();
  }
}

// Starting from an explicit array makes a note without corrections give [] rather than null. One
// corrected line of three gives {"lineCount":3,"lines":[{"line":2,"text":"The
// cat"}],"unanswered":0}.
json WriteCorrections(const proofread::TextCorrections& found) {
  json lines = json::array();
  for (const proofread::LineCorrection& l : found.Lines) lines.push_back({{"line", l.Number}, {"text", l.Text}});
  return json{{"lineCount", found.LineCount}, {"lines", std::move(lines)}, {"unanswered", found.UnansweredCount}};
}

// Everything the command runs on. Shared with the command's run function,
// which the server keeps after the mount function returns.
struct Parts {
  // Members are destroyed in reverse order. The proofreading, whose ask function is built on
  // *connections and whose callback points at settings, must go first, so keep it last.
  std::unique_ptr<connection::Client> connections;
  internal::adapter::hostclient::Clients clients;
  internal::adapter::settings::Store settings;
  std::unique_ptr<proofread::Proofreading> proofreading;

  Parts(std::unique_ptr<connection::Client> c, internal::adapter::hostclient::Clients h)
      : connections(std::move(c)), clients(std::move(h)) {}
};

// The variable is read once, while mounting, so changing it later has no effect on a running
// program. The notice on standard error appears only when the mock is on.
model::Completer MakeCompleter(const connection::Client& connections) {
  model::Completer completer = model::NewCompleter(connections);
  const char* mock = std::getenv(kMockVar);
  if (!model::IsMockOn(mock ? mock : "")) return completer;
  std::fputs("tools-proofreading: QUORL_TEST_MOCK_ML is on: without a model connection the canned completion "
             "answers\n",
             stderr);
  return model::WithMock(std::move(completer));
}

}  // namespace

std::string FormatMessage(std::string_view path, const proofread::ProofreadResult& result) {
  std::string out =
      base::Sprintf("proofread %d lines of %s and corrected %d", result.LineCount, path, result.CorrectedCount);
  if (result.UnansweredCount > 0) {
    out += base::Sprintf("; the model returned no reply for %d batches", result.UnansweredCount);
  }
  return out;
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts) {
  QUORL_ASSIGN_OR_RETURN(internal::adapter::hostclient::Clients clients,
                         internal::adapter::hostclient::Clients::Open(hosts));
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<connection::Client> connections, hosts.Connections());
  auto parts = std::make_shared<Parts>(std::move(connections), std::move(clients));
  // A raw pointer on purpose: the callback below is stored inside Parts, and capturing the shared
  // pointer there would form a cycle that never frees it. The address stays valid because Parts
  // lives on the heap and is kept by the handlers.
  internal::adapter::settings::Store* settings = &parts->settings;
  parts->proofreading = std::make_unique<proofread::Proofreading>(
      parts->clients.GetHost(), model::NewAsk(MakeCompleter(*parts->connections)),
      [settings] { return settings->GetRunConfig(); });

  auto registry = std::make_shared<command::Registry>();
  QUORL_RETURN_IF_ERROR(registry->Add(
      std::string(kCreateCommand),
      [parts](const base::Context& ctx, const command::Request& request) -> base::Result<command::Result> {
        const std::string version = request.Args.GetString(kVersionArgument);
        // The vault is passed empty. An empty version id makes the use case pick the live version,
        // and any other must be in the path's listing.
        QUORL_ASSIGN_OR_RETURN(proofread::ProofreadResult result,
                               parts->proofreading->Proofread(ctx, proofread::VaultID(""), request.Path,
                                                              proofread::TextVersionID(version)));
        return command::Result{.Message = FormatMessage(request.Path, result), .OpenedPath = ""};
      }));
  auto api = server.NewAPI(kServiceName);
  plugin::sdk::server::Handle<CorrectTextRequest, json>(
      api, std::string(kCorrectTextMethod),
      [parts](const base::Context& ctx, const CorrectTextRequest& request) -> base::Result<json> {
        // No task is reported and nothing is stored on this path, since the page writes the lines
        // itself.
        QUORL_ASSIGN_OR_RETURN(proofread::TextCorrections found, parts->proofreading->CorrectText(ctx, request.text));
        return WriteCorrections(found);
      });
  // Handle's own outcome is not looked at above, so a failed registration surfaces here. The check
  // has to follow every Handle call on this API.
  QUORL_RETURN_IF_ERROR(api.Err());
  server.SetUpdateConfig([settings](const plugin::sdk::server::ConfigValues& values) { settings->Update(values); });
  command::Mount(server, registry);
  return base::Ok();
}

}  // namespace quorl::plugins::tools_proofreading::backend::service
