// Drives the server's request path with arbitrary requests through the
// in-memory transport: headers, unary and enveloped bodies, JSON and binary,
// with and without a token check. Besides crashes and memory errors it stops
// when an answer breaks the protocol: an error body or end-of-stream message
// that is no valid JSON (nor valid UTF-8), or a stream that does not end with
// its end-of-stream message.
//
// Input: one selector byte, then header lines ("Name: value") up to the first
// empty line, then the body. Selector bits: 0-1 the procedure, 2 JSON (else
// binary), 3 the service checks a bearer token, 4 the right token is sent, 5
// the body goes out in one envelope, 6 the content type comes only from the
// header lines, 7 GET instead of POST.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/stubs/logging.h>
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "quorl/v1/quorlv1connect/connectioncall.connect.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "quorl/v1/quorlv1connect/search.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/memory_transport.h"

namespace {

namespace base = quorl::base;
namespace v1 = quorl::v1;
namespace q1c = quorl::v1::quorlv1connect;
using namespace quorl::shared::protocol::connect;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Echoes what it is given; every answer is bounded by the request's size.
class EchoSearch final : public q1c::UnimplementedSearchServiceHandler {
 public:
  base::Result<Response<v1::SearchTextResponse>> SearchText(const base::Context&,
                                                            const Request<v1::SearchTextRequest>& request) override {
    if (request.msg().query() == "fail") return base::Fail(NewError(Code::kNotFound, request.msg().search_id()));
    Response<v1::SearchTextResponse> response;
    auto* found = response.mutable_msg()->add_found();
    found->set_text(request.msg().query());
    found->set_path(request.msg().search_id());
    if (auto echo = request.header().Get("x-echo")) response.header().Set("x-echo", std::string(*echo));
    return response;
  }
};

class EchoCalls final : public q1c::UnimplementedConnectionCallServiceHandler {
 public:
  base::Result<void> Call(const base::Context&, const Request<v1::ConnectionCallServiceCallRequest>& request,
                          ServerStream<v1::ConnectionCallServiceCallResponse>& stream) override {
    v1::ConnectionCallServiceCallResponse msg;
    msg.set_data(request.msg().payload());
    QUORL_RETURN_IF_ERROR(stream.Send(msg));
    stream.ResponseTrailer().Set("x-operation", request.msg().operation());
    if (request.msg().priority() == v1::PRIORITY_BACKGROUND) {
      return base::Fail(NewError(Code::kUnavailable, request.msg().operation()));
    }
    msg.set_done(request.msg().plugin_id());
    return stream.Send(msg);
  }

  base::Result<Response<v1::ConnectionCallServiceListRowOptionsResponse>> ListRowOptions(
      const base::Context&, const Request<v1::ConnectionCallServiceListRowOptionsRequest>& request) override {
    Response<v1::ConnectionCallServiceListRowOptionsResponse> response;
    for (const auto& [key, value] : request.msg().options()) {
      auto* option = response.mutable_msg()->add_options();
      option->set_value(key);
      option->set_title(value);
    }
    return response;
  }
};

struct Route {
  const char* path;
  bool streaming;
};
constexpr Route kRoutes[] = {
    {"/quorl.v1.SearchService/SearchText", false},
    {"/quorl.v1.ConnectionCallService/ListRowOptions", false},
    {"/quorl.v1.ConnectionCallService/Call", true},
    {"/quorl.v1.LogService/WatchLogs", true},
};

std::shared_ptr<HttpHandler> MakeServer(bool token_check) {
  std::vector<Option> options;
  if (token_check) options.push_back(WithInterceptors({NewBearerTokenCheck("s3cret")}));
  auto router = std::make_shared<Router>();
  router->Mount(q1c::NewSearchServiceHandler(std::make_shared<EchoSearch>(), options));
  router->Mount(q1c::NewConnectionCallServiceHandler(std::make_shared<EchoCalls>(), options));
  router->Mount(q1c::NewLogServiceHandler(std::make_shared<q1c::UnimplementedLogServiceHandler>(), options));
  return router;
}

// An error in the Connect JSON form: an object whose code is a known name.
void CheckErrorJson(const nlohmann::json& err) {
  Check(err.is_object());
  auto code = err.find("code");
  Check(code != err.end() && code->is_string() && CodeFromName(code->get<std::string>()).has_value());
}

// nlohmann's parser refuses invalid UTF-8, so a parsed text was valid.
nlohmann::json ParseJson(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  Check(!parsed.is_discarded());
  return parsed;
}

void CheckStream(const std::string& body) {
  StringBodyReader reader(body);
  for (;;) {
    auto env = ReadEnvelope(reader, body.size());
    Check(env.has_value() && env->has_value());
    if ((*env)->flags == kFlagEndStream) {
      auto end = ParseJson((*env)->payload);
      Check(end.is_object());
      if (auto err = end.find("error"); err != end.end()) CheckErrorJson(*err);
      // Nothing follows the end of the stream.
      auto after = ReadEnvelope(reader, body.size());
      Check(after.has_value() && !after->has_value());
      return;
    }
    Check((*env)->flags == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The binary codec logs every string that is not UTF-8; that is expected here.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const auto plain = MakeServer(false);
  static const auto checked = MakeServer(true);
  const uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Route& route = kRoutes[selector & 3];
  const bool json = selector & 4;

  HttpClientRequest request;
  request.method = (selector & 128) ? "GET" : "POST";
  request.url = std::string("http://memory") + route.path;
  if (!(selector & 64)) {
    const Codec codec = json ? Codec::kJson : Codec::kProto;
    request.header.Set("Content-Type", route.streaming ? StreamContentType(codec) : UnaryContentType(codec));
  }
  if (selector & 16) request.header.Set("Authorization", "Bearer s3cret");
  if (auto split = rest.find("\n\n"); split != std::string_view::npos) {
    std::string_view lines = rest.substr(0, split);
    rest.remove_prefix(split + 2);
    while (!lines.empty()) {
      auto end = lines.find('\n');
      std::string_view line = lines.substr(0, end);
      lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view value = base::TrimLeft(line.substr(colon + 1), " ");
      request.header.Add(std::string(line.substr(0, colon)), std::string(value));
    }
  }
  request.body = (selector & 32) ? EncodeEnvelope(0, rest) : std::string(rest);

  auto client = NewInMemoryClient((selector & 8) ? checked : plain);
  auto response = client->Do(base::Context::Background(), std::move(request));
  Check(response.has_value());
  auto body = base::ReadAll(**response, 64u << 20);
  Check(body.has_value());
  const int status = (*response)->status;
  const std::string_view content_type = (*response)->header.GetOr("Content-Type");
  bool known = status == 200 || status == 404 || status == 405 || status == 415;
  for (Code code : kAllCodes) known = known || status == HttpStatusOf(code);
  Check(known);
  if (status == 200 && route.streaming) {
    CheckStream(*body);
  } else if (content_type == "application/json" && status != 200) {
    CheckErrorJson(ParseJson(*body));
  } else if (status == 200 && json) {
    ParseJson(*body);
  }
  return 0;
}
