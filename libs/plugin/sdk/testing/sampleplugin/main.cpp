// The sample plugin. Variables that steer it:
//   QUORL_TEST_SAMPLE_LOG        a file that gets one line per configure push
//                           ("configure a=1,b=2", the incoming values only),
//                           event ("event <name>"), closer ("close f3") and
//                           sleep begun ("sleep <ms>")
//   QUORL_TEST_SAMPLE_FAIL_CLOSE "1": the closers f2 and f1 fail
//   QUORL_TEST_SAMPLE_FAIL_MOUNT "1": the mount function fails
//   QUORL_TEST_SAMPLE_SERVICE    the service the JSON methods are under
//                           ("sample" when unset), so that a manifest can
//                           declare it and a host route its calls here
// What it serves, behind the token (the methods under /sample/ by default):
//   the event service: "fail" is refused, any other event succeeds
//   POST /sample/echo   {"text"} -> {"text", "vault"}; a text "fail:<code>"
//                       fails with that code, wrapped in another error
//   POST /sample/sleep  {"ms"}: answers {} after ms, or when cancelled
//   POST /sample/count  {"n", "fail"}: the events 1..n, then the end, or
//                       the failure "unavailable" when fail is set
//   POST /sample/log    {"text"}: writes text to the host's log through a
//                       client the mount function made, answers {}
//   GET /plugin/files/{path...} and /plugin/pages/{page}: the value as text
//   POST /sample/task   {"id", "title", "done", "total", "finish"}: reports
//                       the task to the host's queue, or finishes it, answers {}
//   POST /sample/search {"query"}: starts the query as a kept search the
//                       user sees, waits for its end and answers {"errors"},
//                       its problems' messages; writes "search ended: " and
//                       them joined by "; " to the log
//   the command "upper": the argument "text" in capitals as the message and
//   the path as the path to open; an empty text does not fit the command
//   the command "sample.note": writes "command sample.note path=<path>" to
//   the log and answers the message "noted <path>"
//   the query function "sampleWait()": finds nothing after a minute, or as
//   soon as its call is cancelled; writes "sampleWait began" and
//   "sampleWait ended: <why>" to the log
// and a named listener "mcp" that nobody serves.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "plugin/sdk/command/command.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/searchfunction/searchfunction.h"
#include "plugin/sdk/server/logs/logs.h"
#include "plugin/sdk/server/routes.h"
#include "plugin/sdk/server/server.h"

namespace {

namespace server = quorl::plugin::sdk::server;
namespace connect = quorl::shared::protocol::connect;
using quorl::base::Context;
using quorl::base::Result;

struct EchoRequest {
  std::string text;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EchoRequest, text)
struct EchoAnswer {
  std::string text;
  std::string vault;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(EchoAnswer, text, vault)
struct SleepRequest {
  int ms = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SleepRequest, ms)
struct CountRequest {
  int n = 0;
  bool fail = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CountRequest, n, fail)
struct TaskRequest {
  std::string id;
  std::string title;
  int64_t done = 0;
  int64_t total = 0;
  bool finish = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(TaskRequest, id, title, done, total, finish)
struct SearchRequest {
  std::string query;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SearchRequest, query)
struct SearchAnswer {
  std::vector<std::string> errors;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(SearchAnswer, errors)

bool Flag(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string(value) == "1";
}

void Note(const std::string& line) {
  static std::mutex mu;
  const char* path = std::getenv("QUORL_TEST_SAMPLE_LOG");
  if (!path) return;
  std::lock_guard lock(mu);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

std::shared_ptr<connect::HttpHandler> ValueRoute(std::string name) {
  return connect::HandlerFunc([name = std::move(name)](connect::HttpRequest& request, connect::ResponseWriter& response) {
    response.header().Set("Content-Type", "text/plain; charset=utf-8");
    (void)response.Write(server::PathValue(request, name).value_or(""));
  });
}

Result<void> Mount(server::Server& s, const quorl::plugin::sdk::host::Hosts& hosts) {
  s.OnEvent([](const Context&, std::string_view event) -> Result<void> {
    Note("event " + std::string(event));
    if (event == "fail") return quorl::base::Fail(quorl::base::NewError("the sample refuses fail"));
    return quorl::base::Ok();
  });
  if (Flag("QUORL_TEST_SAMPLE_FAIL_MOUNT")) return quorl::base::Fail(quorl::base::NewError("the sample cannot mount"));
  const bool failClose = Flag("QUORL_TEST_SAMPLE_FAIL_CLOSE");
  for (const char* name : {"f1", "f2", "f3"}) {
    s.OnClose([name = std::string(name), failClose]() -> Result<void> {
      Note("close " + name);
      if (failClose && name != "f3") return quorl::base::Fail(quorl::base::NewError(name + " failed"));
      return quorl::base::Ok();
    });
  }
  s.SetConfigure([](const Context&, const server::ConfigValues& values) -> Result<void> {
    std::string line = "configure ";
    for (const auto& [key, value] : values) line += (line.back() == ' ' ? "" : ",") + key + "=" + value;
    Note(line);
    return quorl::base::Ok();
  });
  const char* service = std::getenv("QUORL_TEST_SAMPLE_SERVICE");
  auto api = s.NewAPI(service && *service ? service : "sample");
  server::Handle<EchoRequest, EchoAnswer>(api, "echo", [](const Context& ctx, const EchoRequest& request)
                                                            -> Result<EchoAnswer> {
    if (request.text.starts_with("fail:")) {
      auto cause = server::NewAPIError(request.text.substr(5), "the sample fails as asked");
      return quorl::base::Fail(quorl::base::Errorf("echo: %w", cause));
    }
    const auto* header = server::GetHeader(ctx);
    return EchoAnswer{request.text, header ? server::GetRequestVault(*header) : ""};
  });
  server::Handle<SleepRequest, nlohmann::json>(api, "sleep", [](const Context& ctx, const SleepRequest& request)
                                                                 -> Result<nlohmann::json> {
    Note("sleep " + std::to_string(request.ms));
    ctx.WaitFor(std::chrono::milliseconds(request.ms));
    return nlohmann::json::object();
  });
  // Taken before serving, as plugins take their host clients.
  std::shared_ptr<server::logs::Client> hostLog;
  if (auto made = hosts.Logs()) hostLog = std::move(*made);
  server::Handle<EchoRequest, nlohmann::json>(api, "log", [hostLog](const Context& ctx, const EchoRequest& request)
                                                               -> Result<nlohmann::json> {
    if (!hostLog) return quorl::base::Fail(server::NewAPIError("unavailable", "the sample knows no host"));
    QUORL_RETURN_IF_ERROR(hostLog->Write(ctx, static_cast<int>(server::logs::Level::kInfo), request.text));
    return nlohmann::json::object();
  });
  server::Stream<CountRequest, int>(api, "count", [](const Context&, const CountRequest& request,
                                                     const server::Send<int>& send) -> Result<void> {
    for (int i = 1; i <= request.n; ++i) QUORL_RETURN_IF_ERROR(send(i));
    if (request.fail) return quorl::base::Fail(server::NewAPIError("unavailable", "the count gave up"));
    return quorl::base::Ok();
  });
  namespace sdkhost = quorl::plugin::sdk::host;
  std::shared_ptr<sdkhost::QueueClient> queue;
  if (auto made = hosts.Queue()) queue = std::make_shared<sdkhost::QueueClient>(std::move(*made));
  server::Handle<TaskRequest, nlohmann::json>(api, "task", [queue](const Context& ctx, const TaskRequest& request)
                                                               -> Result<nlohmann::json> {
    if (!queue) return quorl::base::Fail(server::NewAPIError("unavailable", "the sample knows no host"));
    if (request.finish) {
      QUORL_RETURN_IF_ERROR(queue->FinishTask(ctx, request.id));
    } else {
      QUORL_RETURN_IF_ERROR(queue->ReportTask(
          ctx, {.ID = request.id, .Title = request.title, .CompletedCount = request.done, .TotalCount = request.total}));
    }
    return nlohmann::json::object();
  });
  std::shared_ptr<sdkhost::SearchClient> search;
  if (auto made = hosts.Search()) search = std::make_shared<sdkhost::SearchClient>(std::move(*made));
  server::Handle<SearchRequest, SearchAnswer>(api, "search", [search](const Context& ctx, const SearchRequest& request)
                                                                 -> Result<SearchAnswer> {
    if (!search) return quorl::base::Fail(server::NewAPIError("unavailable", "the sample knows no host"));
    QUORL_ASSIGN_OR_RETURN(
        std::string id, search->StartSearch(ctx, {.Query = request.query, .Priority = sdkhost::SearchPriority::kInteractive}));
    sdkhost::SearchState state;
    do {
      QUORL_ASSIGN_OR_RETURN(state, search->GetSearch(ctx, id, {.Wait = std::chrono::seconds(2)}));
    } while (state.IsRunning);
    SearchAnswer answer;
    std::string line = "search ended: ";
    for (const auto& problem : state.Errors) {
      line += (answer.errors.empty() ? "" : "; ") + problem.Message;
      answer.errors.push_back(problem.Message);
    }
    Note(line);
    return answer;
  });
  auto functions = std::make_shared<quorl::plugin::sdk::searchfunction::Registry>();
  QUORL_RETURN_IF_ERROR(functions->Add(
      "sampleWait", {.Find = [](const Context& ctx, const quorl::plugin::sdk::searchfunction::Call&, int64_t)
                         -> Result<quorl::plugin::sdk::searchfunction::Found> {
        Note("sampleWait began");
        ctx.WaitFor(std::chrono::minutes(1));
        Note("sampleWait ended: " + (ctx.Err() ? ctx.Err().Message() : std::string("in time")));
        return quorl::plugin::sdk::searchfunction::Found{};
      }}));
  quorl::plugin::sdk::searchfunction::Mount(s, functions);
  auto commands = std::make_shared<quorl::plugin::sdk::command::Registry>();
  QUORL_RETURN_IF_ERROR(commands->Add("upper", [](const Context&, const quorl::plugin::sdk::command::Request& request)
                                                   -> Result<quorl::plugin::sdk::command::Result> {
    std::string text = request.Args.GetString("text");
    if (text.empty()) {
      return quorl::base::Fail(
          quorl::base::Errorf("%w: upper needs a text", quorl::plugin::sdk::command::ErrBadArguments()));
    }
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return quorl::plugin::sdk::command::Result{text, request.Path};
  }));
  QUORL_RETURN_IF_ERROR(commands->Add("sample.note", [](const Context&, const quorl::plugin::sdk::command::Request& request)
                                                         -> Result<quorl::plugin::sdk::command::Result> {
    Note("command sample.note path=" + request.Path);
    return quorl::plugin::sdk::command::Result{"noted " + request.Path, ""};
  }));
  quorl::plugin::sdk::command::Mount(s, commands);
  s.RegisterRoute("files/{path...}", ValueRoute("path"));
  s.RegisterRoute("pages/{page}", ValueRoute("page"));
  if (auto opened = s.OpenListener("mcp"); !opened) return quorl::base::Fail(opened.error());
  return api.Err();
}

}  // namespace

int main(int argc, char** argv) { return server::Run(argc, argv, Mount); }
