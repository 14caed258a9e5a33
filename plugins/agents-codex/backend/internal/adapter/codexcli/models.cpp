/*
 * Gets the list of models in two ways: by asking a running codex app-server over JSON lines, or by
 * reading the cache file under the home folder. Models::List starts the child, lets
 * ListCodexModels hold the conversation and then shuts the child down; Models::ReadStored starts
 * no process. Both ways read members through the same strict helpers, but the live one reports
 * errors where the cache one answers with an empty list.
 */
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"
#include "base/format.h"
#include "base/json.h"
#include "plugin/agents/process/lines.h"
#include "plugin/agents/process/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli {

namespace {

using nlohmann::json;
namespace shared = plugin::agents::process;

// The cache file is the program's own; a larger one is not read.
constexpr size_t kCacheFileLimit = 32 * 1024 * 1024;

// A member read as Go reads one into a typed field: missing or null gives
// the zero value, another JSON type fails.
template <typename T>
base::Result<T> Member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return T{};
  if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) return it->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->get<bool>();
  } else {
    // For json both containers pass here, so callers that need a list still check is_array; a
    // missing member arrives as a null json.
    if (it->is_array() || it->is_object()) return *it;
  }
  return base::Fail(base::Errorf("the member %q has the wrong type", std::string(key)));
}

// The texts of one member of each object in a list.
base::Result<std::vector<std::string>> Efforts(const json& entry, const char* list, const char* key) {
  QUORL_ASSIGN_OR_RETURN(json items, Member<json>(entry, list));
  std::vector<std::string> out;
  if (items.is_null()) return out;
  if (!items.is_array()) return base::Fail(base::Errorf("the member %q is no list", std::string(list)));
  for (const auto& item : items) {
    // Null entries are skipped, but an object without the key adds an empty text:
    // [{"effort":"low"}, null, {}] read by "effort" gives "low" and "".
    if (item.is_null()) continue;
    if (!item.is_object()) return base::Fail(base::Errorf("an entry of %q is no object", std::string(list)));
    QUORL_ASSIGN_OR_RETURN(std::string effort, Member<std::string>(item, key));
    out.push_back(std::move(effort));
  }
  return out;
}

// The entries of a list member, each an object.
base::Result<std::vector<json>> Entries(const json& object, const char* key) {
  QUORL_ASSIGN_OR_RETURN(json items, Member<json>(object, key));
  std::vector<json> out;
  if (items.is_null()) return out;
  if (!items.is_array()) return base::Fail(base::Errorf("the member %q is no list", std::string(key)));
  for (const auto& item : items) {
    if (item.is_null()) continue;
    if (!item.is_object()) return base::Fail(base::Errorf("an entry of %q is no object", std::string(key)));
    out.push_back(item);
  }
  return out;
}

// Turns the result of model/list into models, in the order given. A null result is an empty list,
// while one member of the wrong type fails the whole list.
base::Result<std::vector<agentmodel::Model>> ReadModelList(std::string_view raw) {
  auto parsed = base::ParseJson(raw);
  if (!parsed) return base::Fail(base::Errorf("the model list is not JSON: %w", parsed.error()));
  const json& result = *parsed;
  if (result.is_null()) return std::vector<agentmodel::Model>{};
  if (!result.is_object()) return base::Fail(base::NewError("the model list is no object"));
  QUORL_ASSIGN_OR_RETURN(std::vector<json> entries, Entries(result, "data"));
  std::vector<agentmodel::Model> models;
  for (const auto& entry : entries) {
    QUORL_ASSIGN_OR_RETURN(std::string id, Member<std::string>(entry, "id"));
    QUORL_ASSIGN_OR_RETURN(std::string name, Member<std::string>(entry, "model"));
    QUORL_ASSIGN_OR_RETURN(std::string title, Member<std::string>(entry, "displayName"));
    // All members are read before the entry is judged, so a wrong type in a hidden entry fails the
    // list as well.
    QUORL_ASSIGN_OR_RETURN(bool hidden, Member<bool>(entry, "hidden"));
    QUORL_ASSIGN_OR_RETURN(bool is_default, Member<bool>(entry, "isDefault"));
    QUORL_ASSIGN_OR_RETURN(std::string default_effort, Member<std::string>(entry, "defaultReasoningEffort"));
    QUORL_ASSIGN_OR_RETURN(std::vector<std::string> efforts,
                           Efforts(entry, "supportedReasoningEfforts", "reasoningEffort"));
    // The id stands in for a missing model name; an entry with neither is dropped, since nothing
    // could select it.
    if (name.empty()) name = id;
    if (hidden || name.empty()) continue;
    models.push_back(agentmodel::New(std::move(name), std::move(title), is_default, efforts, default_effort));
  }
  return models;
}

// Lines that do not read as an answer, or answer another id, are skipped.
base::Result<std::string> ReadCodexAnswer(shared::LineReader& lines, int64_t id) {
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(std::optional<std::string_view> line, lines.Next());
    // No line means the output ended; without this return the loop would wait for an answer that
    // cannot come.
    if (!line) return base::Fail(base::Errorf("codex exited before answering message %d", id));
    auto parsed = base::ParseJson(*line);
    if (!parsed || !parsed->is_object()) continue;
    const json& answer = *parsed;
    auto got = answer.find("id");
    // The integer check comes before get, so an id sent as a string, such as "1", is passed over
    // rather than converted.
    if (got == answer.end() || !got->is_number_integer() || got->get<int64_t>() != id) continue;
    // Only an error object counts as a failure, so "error": null beside a result is still a
    // success. An error without a text message gives an empty message.
    if (auto error = answer.find("error"); error != answer.end() && error->is_object()) {
      auto message = error->find("message");
      return base::Fail(base::NewError(message != error->end() && message->is_string() ? message->get<std::string>()
                                                                                       : std::string()));
    }
    auto result = answer.find("result");
    // An answer without a result becomes the text "null", which ReadModelList reads as no models.
    return result == answer.end() ? std::string("null") : result->dump();
  }
}

}  // namespace

// Holds the whole conversation in a fixed order: initialize, its answer, the initialized notice,
// then model/list and its answer. The first failure ends it with no models and that error.
ports::Listed ListCodexModels(const std::function<base::Result<void>(std::string_view)>& write, base::Reader& output) {
  // One reader serves both answers, so whatever it has taken in beyond the first answer is still
  // there for the second.
  shared::LineReader lines(output, kAnswerLineLimit);
  // One message a line, in one write each; nlohmann writes keys sorted.
  auto send = [&](const json& message) { return write(message.dump() + "\n"); };
  const json initialize = {{"id", 1},
                           {"method", "initialize"},
                           {"params", {{"clientInfo", {{"name", "quorl"}, {"title", "Quorl"}, {"version", "1.0.0"}}}}}};
  if (auto sent = send(initialize); !sent) return {{}, sent.error()};
  if (auto answer = ReadCodexAnswer(lines, 1); !answer) return {{}, answer.error()};
  // A notice carries no id and gets no answer, so the next read waits for message 2.
  if (auto sent = send({{"method", "initialized"}, {"params", json::object()}}); !sent) return {{}, sent.error()};
  if (auto sent = send({{"id", 2}, {"method", "model/list"}, {"params", json::object()}}); !sent) {
    return {{}, sent.error()};
  }
  auto answer = ReadCodexAnswer(lines, 2);
  if (!answer) return {{}, answer.error()};
  auto models = ReadModelList(*answer);
  if (!models) return {{}, models.error()};
  return {std::move(*models), {}};
}

std::vector<agentmodel::Model> ReadCodexCache(const std::string& home) {
  // Without this check an empty home would make the path "/.codex/models_cache.json", at the root
  // of the file system.
  if (home.empty()) return {};
  std::ifstream in(home + "/.codex/models_cache.json", std::ios::binary);
  if (!in) return {};
  std::string text;
  char buffer[65536];
  // The last read usually comes up short and fails, yet its bytes count: a file of 70000 bytes
  // arrives as 65536, then 4464 with the stream already failed. Testing gcount keeps that tail.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked per block, so an oversized file is given up at most one buffer past the limit; a
    // file of exactly the limit is still read.
    if (text.size() > kCacheFileLimit) return {};
  }
  auto parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_object()) return {};
  const json& file = *parsed;
  auto entries = Entries(file, "models");
  if (!entries) return {};
  std::vector<agentmodel::Model> models;
  for (const auto& entry : *entries) {
    auto slug = Member<std::string>(entry, "slug");
    auto title = Member<std::string>(entry, "display_name");
    auto visibility = Member<std::string>(entry, "visibility");
    auto default_level = Member<std::string>(entry, "default_reasoning_level");
    auto efforts = Efforts(entry, "supported_reasoning_levels", "effort");
    // One badly typed entry discards the whole cache, including the models already gathered.
    if (!slug || !title || !visibility || !default_level || !efforts) return {};
    if (*visibility == "hide" || slug->empty()) continue;
    // No cached model is marked as the default; the flag is fixed to false here.
    models.push_back(agentmodel::New(std::move(*slug), std::move(*title), false, *efforts, *default_level));
  }
  return models;
}

ports::Listed Models::List(const base::Context& ctx, const std::vector<std::string>& command) {
  std::string program;
  std::vector<std::string> args;
  // A given command may carry arguments of its own, which stay ahead of the subcommand: {"node",
  // "x.js"} runs node with "x.js" and "app-server". An empty one falls back to the search, which
  // may yield just the name "codex".
  if (command.empty()) {
    program = ResolveProgram("", options_.search);
  } else {
    program = command.front();
    args.assign(command.begin() + 1, command.end());
  }
  args.push_back("app-server");
  // The child gets a context of its own, so it can be cancelled here without touching the
  // caller's.
  auto [own, cancel] = base::WithCancel(ctx);
  auto child = shared::Start(
      own, {.program = program,
            .args = std::move(args),
            .env = options_.base_env ? options_.base_env() : plugin::sdk::server::hostcall::GetChildEnvironment(),
            .keep_input_open = true,
            .keep_stderr = false});
  if (!child) {
    cancel();
    return {{}, child.error()};
  }
  // The child runs on after this call whether or not it succeeded, so a failure is kept in listed
  // and the shutdown below still takes place.
  ports::Listed listed =
      ListCodexModels([&](std::string_view line) { return (*child)->Send(line); }, (*child)->Output());
  std::vector<base::Error> errs;
  if (listed.Err) errs.push_back(listed.Err);
  // Closing the input tells the server that no more messages follow. It comes before the wait,
  // because a server still reading its input might not exit.
  if (auto closed = (*child)->CloseInput(); !closed) errs.push_back(closed.error());
  (*child)->CloseOutput();
  auto waited = shared::WaitForExit(**child, cancel);
  // WaitForExit is handed cancel and may stop the child with it, so an error that only says the
  // child was stopped is not reported.
  if (!waited && !shared::IsStopped(waited.error())) errs.push_back(waited.error());
  cancel();
  // Models already read stay in listed even when the shutdown adds an error, so a caller can
  // receive both.
  listed.Err = base::Join(std::move(errs));
  return listed;
}

std::vector<agentmodel::Model> Models::ReadStored() {
  std::string home;
  // A home set in the options wins even when it is empty, and then no cache is read; HOME is asked
  // only when the option is absent.
  if (options_.search.home) {
    home = *options_.search.home;
  } else if (const char* value = std::getenv("HOME"); value != nullptr) {
    home = value;
  }
  return ReadCodexCache(home);
}

}  // namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli
