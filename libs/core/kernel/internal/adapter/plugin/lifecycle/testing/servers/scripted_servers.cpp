// Scripted servers of the test plugin, steered by these variables (each may
// be given for one plugin alone, as test_plugin.cpp says):
//   QUORL_TEST_SOURCE_DESCRIBE=<file>  SearchSourceService answers the
//       DescribeSearchSourceResponse of the file (Protocol Buffers JSON),
//       read at every call; "refuse:<text>" fails it with failed
//       precondition and the text, "hang" answers once the call is given
//       up. Without the variable: "hashed", recipe "hashed-64", width 64.
//   QUORL_TEST_SOURCE_CALLS=<file>     appends a line per call:
//       "describe", "index <texts>", "search <limit> <kinds>", "embed <texts>"
// Index and query vectors are the hashed-word vectors of the described
// width; a search answers one match, the query text as chunk id and the
// floor as score.
//   QUORL_TEST_TOOLS=<file>            PluginToolService lists the
//       ListToolsResponse of the file (Protocol Buffers JSON), read at
//       every call; a call answers the text "<plugin id> ran <name> with
//       <arguments>" and the arguments as structured bytes
//   QUORL_TEST_TOOL_CALLS=<file>       appends "list" or
//       "call <name> vault=<vault id> connection=<connection id>"
//   QUORL_TEST_PROVIDER_SCRIPT=<file>  ProviderService answers every Call
//       with the frames of the file, one a line: "data <text>",
//       "done <text>", "failure <kind> <reason> <retry ms>" (wire numbers),
//       "wait" (until the call is given up), "die" (the process ends),
//       "gate <path>" (waits until the path exists, then goes on),
//       "unimplemented", "options" (done: an Options with one option per
//       operation of the OptionsRequest payload: the operation as value,
//       "Title <op>", group "fresh" or "kept"; is_partial true, or false
//       for "options complete"),
//       "rerank <word>" (done: a RerankResult scoring each passage of the
//       RerankRequest payload by how often it holds the word) and
//       "detected <name>|<path>|<key>=<value>,..." (done: one detected
//       connection per such line, sent at the first non-detected line or
//       the end); a call on a connection whose own file "<file>.<connection
//       id>" exists takes that file's frames instead
//   QUORL_TEST_PROVIDER_CALLS=<file>   appends "<operation> conn=<id>
//       type=<type> priority=<n> secrets=<n>" per Call
//   QUORL_TEST_FUNCTION_ANSWER=<file>  SearchFunctionService answers the
//       FindDocumentsResponse of the file (Protocol Buffers JSON) to both
//       methods; "reject:<text>" fails with invalid argument and the text,
//       "fail:<text>" with internal
//   QUORL_TEST_FUNCTION_CALLS=<file>   appends "find <request JSON>" or
//       "match <request JSON>" per call
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/servers/scripted_servers.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <mutex>
#include <sstream>

#include <google/protobuf/util/json_util.h>

#include "core/kernel/domain/searchsource/testing/hashed_source.h"
#include "quorl/v1/quorlv1connect/search_source.connect.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "quorl/v1/quorlv1connect/search_function.connect.h"
#include "quorl/v1/settings.pb.h"
#include "shared/rerank/rerank.pb.h"
#include "shared/protocol/connect/error.h"

namespace quorl::testplugin {

namespace {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using base::Result;

std::mutex logMu;

void Append(const std::string& file, const std::string& line) {
  if (file.empty()) return;
  std::lock_guard lock(logMu);
  std::ofstream(file, std::ios::app) << line << "\n";
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SearchSource final : public v1::quorlv1connect::SearchSourceServiceHandler {
 public:
  explicit SearchSource(EnvFunc env) : env_(std::move(env)) {}

  Result<connect::Response<v1::DescribeSearchSourceResponse>> DescribeSearchSource(
      const base::Context& ctx, const connect::Request<v1::DescribeSearchSourceRequest>&) override {
    Append(env_("QUORL_TEST_SOURCE_CALLS"), "describe");
    auto answer = Answer();
    if (!answer) return base::Fail(answer.error());
    if (*answer == "hang") {
      ctx.Wait();
      return base::Fail(ctx.Err());
    }
    return connect::Response<v1::DescribeSearchSourceResponse>(Parse(*answer));
  }

  Result<connect::Response<v1::IndexTextsResponse>> IndexTexts(
      const base::Context&, const connect::Request<v1::IndexTextsRequest>& request) override {
    Append(env_("QUORL_TEST_SOURCE_CALLS"), "index " + std::to_string(request.msg().texts_size()));
    const int64_t width = Width();
    v1::IndexTextsResponse out;
    for (const auto& text : request.msg().texts()) Fill(out.add_vectors(), text.text(), width);
    return connect::Response<v1::IndexTextsResponse>(out);
  }

  Result<connect::Response<v1::SearchSourceServiceSearchChunksResponse>> SearchChunks(
      const base::Context&, const connect::Request<v1::SearchSourceServiceSearchChunksRequest>& request) override {
    const auto& msg = request.msg();
    std::string kinds;
    for (const auto& kind : msg.kinds()) kinds += (kinds.empty() ? "" : ",") + kind;
    Append(env_("QUORL_TEST_SOURCE_CALLS"), "search " + std::to_string(msg.limit()) + " " + kinds);
    v1::SearchSourceServiceSearchChunksResponse out;
    auto* match = out.add_matches();
    match->set_chunk_id(msg.query());
    match->set_score(msg.floor());
    return connect::Response<v1::SearchSourceServiceSearchChunksResponse>(out);
  }

  Result<connect::Response<v1::EmbedQueriesResponse>> EmbedQueries(
      const base::Context&, const connect::Request<v1::EmbedQueriesRequest>& request) override {
    Append(env_("QUORL_TEST_SOURCE_CALLS"), "embed " + std::to_string(request.msg().queries_size()));
    const int64_t width = Width();
    v1::EmbedQueriesResponse out;
    for (const auto& text : request.msg().queries()) Fill(out.add_vectors(), text, width);
    return connect::Response<v1::EmbedQueriesResponse>(out);
  }

 private:
  // The describe answer's text, or the refusal it scripts.
  Result<std::string> Answer() const {
    const std::string file = env_("QUORL_TEST_SOURCE_DESCRIBE");
    if (file.empty()) return std::string(R"({"name":"hashed","recipe":"hashed-64","width":64,"concurrency":3})");
    std::string text = ReadWhole(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.starts_with("refuse:")) {
      return base::Fail(connect::NewError(connect::Code::kFailedPrecondition, text.substr(7)));
    }
    return text;
  }
  static v1::DescribeSearchSourceResponse Parse(const std::string& json) {
    v1::DescribeSearchSourceResponse out;
    (void)google::protobuf::util::JsonStringToMessage(json, &out);
    return out;
  }
  int64_t Width() const {
    auto answer = Answer();
    if (!answer || *answer == "hang") return 64;
    const int64_t width = Parse(*answer).width();
    return width > 0 ? width : 64;
  }
  static void Fill(v1::FloatVector* out, const std::string& text, int64_t width) {
    for (float value : core::kernel::domain::searchsource::testing::HashedVector(text, width)) out->add_values(value);
  }

  EnvFunc env_;
};

class Tools final : public v1::quorlv1connect::PluginToolServiceHandler {
 public:
  explicit Tools(EnvFunc env) : env_(std::move(env)) {}

  Result<connect::Response<v1::ListToolsResponse>> ListTools(const base::Context&,
                                                             const connect::Request<v1::ListToolsRequest>&) override {
    Append(env_("QUORL_TEST_TOOL_CALLS"), "list");
    v1::ListToolsResponse out;
    (void)google::protobuf::util::JsonStringToMessage(ReadWhole(env_("QUORL_TEST_TOOLS")), &out);
    return connect::Response<v1::ListToolsResponse>(out);
  }
  Result<connect::Response<v1::CallToolResponse>> CallTool(
      const base::Context&, const connect::Request<v1::CallToolRequest>& request) override {
    const auto& msg = request.msg();
    Append(env_("QUORL_TEST_TOOL_CALLS"),
           "call " + msg.name() + " vault=" + msg.vault_id() + " connection=" + msg.connection_id());
    v1::CallToolResponse out;
    out.mutable_result()->set_text(env_("QUORL_PLUGIN_ID") + " ran " + msg.name() + " with " + msg.arguments());
    out.mutable_result()->set_structured(msg.arguments());
    return connect::Response<v1::CallToolResponse>(out);
  }

 private:
  EnvFunc env_;
};

class Provider final : public v1::quorlv1connect::ProviderServiceHandler {
 public:
  explicit Provider(EnvFunc env) : env_(std::move(env)) {}

  Result<void> Call(const base::Context& ctx, const connect::Request<v1::ProviderServiceCallRequest>& request,
                    connect::ServerStream<v1::ProviderServiceCallResponse>& stream) override {
    const auto& msg = request.msg();
    Append(env_("QUORL_TEST_PROVIDER_CALLS"), msg.operation() + " conn=" + msg.call().connection_id() + " type=" +
                                                  msg.call().type() + " priority=" +
                                                  std::to_string(msg.call().priority()) + " secrets=" +
                                                  std::to_string(msg.call().secrets_size()));
    const std::string common = env_("QUORL_TEST_PROVIDER_SCRIPT");
    const std::string own = common + "." + msg.call().connection_id();
    std::istringstream script(ReadWhole(!common.empty() && std::filesystem::exists(own) ? own : common));
    v1::DetectedConnections detected;
    auto flush = [&]() -> Result<void> {
      if (detected.connections_size() == 0) return base::Ok();
      v1::ProviderServiceCallResponse frame;
      frame.set_done(detected.SerializeAsString());
      detected.Clear();
      return stream.Send(frame);
    };
    for (std::string line; std::getline(script, line);) {
      const size_t space = line.find(' ');
      const std::string verb = line.substr(0, space);
      const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
      if (verb == "detected") {
        auto* found = detected.add_connections();
        std::vector<std::string> parts;
        std::stringstream cut(rest);
        for (std::string part; std::getline(cut, part, '|');) parts.push_back(part);
        if (!parts.empty()) found->set_name(parts[0]);
        if (parts.size() > 1) found->set_path(parts[1]);
        if (parts.size() > 2) {
          std::stringstream fields(parts[2]);
          for (std::string field; std::getline(fields, field, ',');) {
            const size_t eq = field.find('=');
            if (eq != std::string::npos) (*found->mutable_fields())[field.substr(0, eq)] = field.substr(eq + 1);
          }
        }
        continue;
      }
      QUORL_RETURN_IF_ERROR(flush());
      v1::ProviderServiceCallResponse frame;
      if (verb == "data") {
        frame.set_data(rest);
      } else if (verb == "done") {
        frame.set_done(rest);
      } else if (verb == "failure") {
        std::istringstream numbers(rest);
        int kind = 0, reason = 0;
        int64_t retry = 0;
        numbers >> kind >> reason >> retry;
        frame.mutable_failure()->set_kind(static_cast<v1::FailureKind>(kind));
        frame.mutable_failure()->set_reason(static_cast<v1::FailureReason>(reason));
        frame.mutable_failure()->set_retry_after_ms(retry);
        frame.mutable_failure()->set_message("scripted");
      } else if (verb == "options") {
        v1::OptionsRequest asked;
        asked.ParseFromString(msg.payload());
        v1::Options options;
        for (const auto& op : asked.operations()) {
          auto* option = options.add_options();
          option->set_value(op);
          option->set_title("Title " + op);
          option->set_group(asked.is_fresh() ? "fresh" : "kept");
        }
        options.set_is_partial(rest != "complete");
        frame.set_done(options.SerializeAsString());
      } else if (verb == "rerank") {
        quorl::rerank::RerankRequest asked;
        asked.ParseFromString(msg.payload());
        quorl::rerank::RerankResult scored;
        for (const auto& passage : asked.documents()) {
          int count = 0;
          if (!rest.empty()) {
            for (size_t at = passage.find(rest); at != std::string::npos; at = passage.find(rest, at + rest.size())) {
              ++count;
            }
          }
          scored.add_scores(static_cast<float>(count));
        }
        frame.set_done(scored.SerializeAsString());
      } else if (verb == "gate") {
        while (!std::filesystem::exists(rest) && !ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      } else if (verb == "wait") {
        ctx.Wait();
        return base::Fail(ctx.Err());
      } else if (verb == "die") {
        std::_Exit(3);
      } else if (verb == "unimplemented") {
        return base::Fail(connect::UnimplementedError("quorl.v1.ProviderService.Call"));
      } else {
        continue;
      }
      QUORL_RETURN_IF_ERROR(stream.Send(frame));
    }
    return flush();
  }

 private:
  EnvFunc env_;
};

class Functions final : public v1::quorlv1connect::SearchFunctionServiceHandler {
 public:
  explicit Functions(EnvFunc env) : env_(std::move(env)) {}

  Result<connect::Response<v1::MatchDocumentsResponse>> MatchDocuments(
      const base::Context&, const connect::Request<v1::MatchDocumentsRequest>& request) override {
    Log("match ", request.msg());
    QUORL_ASSIGN_OR_RETURN(auto found, Answer());
    v1::MatchDocumentsResponse out;
    *out.mutable_paths() = found.paths();
    out.set_warning(found.warning());
    return connect::Response<v1::MatchDocumentsResponse>(out);
  }
  Result<connect::Response<v1::FindDocumentsResponse>> FindDocuments(
      const base::Context&, const connect::Request<v1::FindDocumentsRequest>& request) override {
    Log("find ", request.msg());
    QUORL_ASSIGN_OR_RETURN(auto found, Answer());
    return connect::Response<v1::FindDocumentsResponse>(found);
  }

 private:
  void Log(const std::string& kind, const google::protobuf::Message& msg) const {
    std::string json;
    (void)google::protobuf::util::MessageToJsonString(msg, &json);
    Append(env_("QUORL_TEST_FUNCTION_CALLS"), kind + json);
  }
  Result<v1::FindDocumentsResponse> Answer() const {
    std::string text = ReadWhole(env_("QUORL_TEST_FUNCTION_ANSWER"));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.starts_with("reject:")) return base::Fail(connect::NewError(connect::Code::kInvalidArgument, text.substr(7)));
    if (text.starts_with("fail:")) return base::Fail(connect::NewError(connect::Code::kInternal, text.substr(5)));
    v1::FindDocumentsResponse out;
    (void)google::protobuf::util::JsonStringToMessage(text, &out);
    return out;
  }

  EnvFunc env_;
};

}  // namespace

void MountScriptedServers(connect::Router& router, const std::vector<connect::Option>& guard, EnvFunc env) {
  router.Mount(v1::quorlv1connect::NewSearchSourceServiceHandler(std::make_shared<SearchSource>(env), guard));
  router.Mount(v1::quorlv1connect::NewPluginToolServiceHandler(std::make_shared<Tools>(env), guard));
  router.Mount(v1::quorlv1connect::NewProviderServiceHandler(std::make_shared<Provider>(env), guard));
  router.Mount(v1::quorlv1connect::NewSearchFunctionServiceHandler(std::make_shared<Functions>(env), guard));
}

}  // namespace quorl::testplugin
