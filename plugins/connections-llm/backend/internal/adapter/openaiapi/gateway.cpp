/*
 * Turns completion, embedding, model listing and rerank calls into one HTTP request each and
 * decodes the JSON answer into a typed result or a connection failure. Impl::Send is their shared
 * path: ReadTarget validates the call, Open resolves and checks the address and starts an exchange
 * on one of two pools, and then status and body are read under a single deadline. The small JSON
 * readers throw Malformed on a member of the wrong type, and the decoding methods catch it and
 * return a stop failure. Chat is only forwarded to Impl::Chat.
 */
#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "base/format.h"
#include "base/json.h"
#include "connections-llm/backend/domain/failure/failure.h"
#include "connections-llm/backend/domain/servicetype/servicetype.h"
#include "connections-llm/backend/internal/adapter/openaiapi/dial.h"
#include "connections-llm/backend/internal/adapter/openaiapi/request.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {

namespace failure = domain::failure;
namespace servicetype = domain::servicetype;
using failure::Reason;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

base::Error StopUnavailable() { return failure::NewStopError(Reason::kUnavailable); }

// A key's value as the type it should have; null and missing read as absent.
const json* Member(const json& object, const char* key) {
  // An element that is not an object reads as having no members, so callers can probe array items
  // of unknown shape without checking them first.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Decoding errors of an answer: a member of the wrong type.
struct Malformed {};

std::string Text(const json& object, const char* key) {
  const json* v = Member(object, key);
  if (v == nullptr) return {};
  if (!v->is_string()) throw Malformed{};
  return v->get<std::string>();
}

// The result refers into the object passed in, or to the shared empty array, so the parsed answer
// must outlive it.
const json& List(const json& object, const char* key) {
  static const json empty = json::array();
  const json* v = Member(object, key);
  if (v == nullptr) return empty;
  if (!v->is_array()) throw Malformed{};
  return *v;
}

std::optional<int64_t> Index(const json& object) {
  const json* v = Member(object, "index");
  if (v == nullptr) return std::nullopt;
  if (!v->is_number_integer()) throw Malformed{};
  return v->get<int64_t>();
}

std::vector<float> Floats(const json& list) {
  std::vector<float> out;
  out.reserve(list.size());
  for (const json& v : list) {
    if (!v.is_number()) throw Malformed{};
    out.push_back(v.get<float>());
  }
  return out;
}

}  // namespace

// The switch must come before the 4xx range test, which would otherwise swallow 401, 402, 403 and
// 429. For example, 404 ends as a stop for an invalid request, 503 lets the next row be tried, and
// 500 or an unfollowed 301 falls through to the final stop.
base::Error MapStatus(int status, std::string_view retry_after, base::Time now) {
  switch (status) {
    case 401:
    case 403:
      return failure::NewTryNextError(Reason::kKeyRejected);
    case 402:
      return failure::NewTryNextError(Reason::kPaymentRequired);
    case 429:
      return failure::NewTryNextError(Reason::kRateLimited, ParseRetryAfter(retry_after, now));
    case 502:
    case 503:
    case 504:
      return failure::NewTryNextError(Reason::kUnavailable);
    default:
      break;
  }
  if (status >= 400 && status <= 499) return failure::NewStopError(Reason::kInvalidRequest);
  return StopUnavailable();
}

// Tries a whole number of seconds first and a date second. With now at 00:00:00, "7" gives 7000
// ms, a date at 00:00:30 gives 30000 ms, and "soon" or a past date gives 0.
std::chrono::milliseconds ParseRetryAfter(std::string_view value, base::Time now) {
  value = Trim(value);
  if (value.empty()) return {};
  int32_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The number counts only if it uses up the whole text; "7 days" goes on to the date parser.
  if (ec == std::errc() && end == value.data() + value.size()) {
    return std::chrono::seconds(std::max<int32_t>(seconds, 0));
  }
  // A number too large for int32_t, such as "99999999999", ends here, so a run of digits is never
  // offered to the date parser.
  if (ec == std::errc::result_out_of_range) return {};
  // curl_getdate reads IMF-fixdate, RFC 850 and asctime, among others.
  const std::string text(value);
  // curl_getdate needs a terminated string, which a string_view does not guarantee, hence the copy
  // above. It returns -1 for text it cannot read as a date.
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return {};
  const auto delay = base::Time::FromUnixSeconds(when).Sub(now);
  if (delay.count() <= 0) return {};
  return std::chrono::duration_cast<std::chrono::milliseconds>(delay);
}

// With base path "/v1/" and operation "/models?output_modalities=rerank" the path becomes
// "/v1/models" and the query "output_modalities=rerank". The base's own query and fragment are
// never copied.
std::string RequestURL(const domain::address::Parsed& base, std::string_view operation) {
  std::string_view path = operation;
  std::string_view query;
  if (auto q = operation.find('?'); q != std::string_view::npos) {
    path = operation.substr(0, q);
    query = operation.substr(q + 1);
  }
  std::string base_path = base.Path;
  if (base_path.ends_with('/')) base_path.pop_back();
  std::string url = base.Scheme + "://" + base.Host + base_path + std::string(path);
  if (!query.empty()) url += "?" + std::string(query);
  return url;
}

void ReportListError(const base::Error& err) { std::fprintf(stderr, "list models: %s\n", err.Message().c_str()); }

void ReportLogError() { std::fprintf(stderr, "connection request log could not be written\n"); }

base::Error ClassifyTransportError(const base::Context& ctx, const base::Error& err) {
  // The context is asked first, so a caller that gave up gets its own cancellation or deadline
  // error and not a failure that would send the host to its next row.
  if (ctx.Done()) return ctx.Err();
  // An address refusal is a stop; other transport errors let the next row be tried.
  if (domain::address::IsError(err)) return failure::NewStopError(Reason::kInvalidRequest);
  return failure::NewTryNextError(Reason::kUnavailable);
}

std::string_view TransportKind(const base::Error& err) {
  return base::Is(err, ErrTimeLimit()) || base::Is(err, base::ErrDeadlineExceeded()) ? "timeout" : "transport";
}

void AddAnswerBounds(ordered_json& body, const messages::Call& call, int32_t max_tokens) {
  // Zero means no bound was asked for, so the member is left out altogether. The OpenAI type takes
  // the bound under a different name from the other types.
  if (max_tokens != 0) body[call.Type == servicetype::kOpenAI ? "max_completion_tokens" : "max_tokens"] = max_tokens;
  const std::string level = call.Option("reasoning");
  if (level.empty()) return;
  if (call.Type == servicetype::kOpenRouter) {
    // This type takes the level inside an object: "low" is sent as {"reasoning":{"effort":"low"}},
    // where the others get "reasoning_effort":"low".
    body["reasoning"] = ordered_json{{"effort", level}};
  } else {
    body["reasoning_effort"] = level;
  }
}

base::Result<Target> Gateway::Impl::ReadTarget(const base::Context& ctx, const messages::Call& call) const {
  if (ctx.Done()) return base::Fail(ctx.Err());
  Target t;
  t.key = call.Secret("apiKey");
  if (!servicetype::IsKnown(call.Type)) return base::Fail(failure::NewStopError(Reason::kInvalidRequest));
  // Parse is told whether a key will be sent, so a base address that is unacceptable with a key is
  // refused before any lookup.
  auto parsed = domain::address::Parse(call.Field("baseUrl"), !t.key.empty());
  if (!parsed) return base::Fail(failure::NewStopError(Reason::kInvalidRequest));
  t.base = std::move(*parsed);
  // A written name such as localhost may still resolve to another machine. This flag makes
  // ControlDial apply the loopback rule again to the resolved IP whenever a key travels over plain
  // http.
  t.loopback_only = t.base.Scheme == "http" && !t.key.empty();
  return t;
}

base::Result<std::unique_ptr<Exchange>> Gateway::Impl::Open(const base::Context& request_ctx, const Target& target,
                                                            std::string_view method, std::string_view operation,
                                                            std::optional<std::string> body) {
  // Names are resolved here, once: every address must be one a connection
  // may name, and the connection goes to the first that passes the dial check.
  const base::TargetPolicy policy{.rule = base::TargetRule::kAllowedHost, .allow_loopback = true};
  auto addresses = base::CheckTarget(request_ctx, target.base.HostName, policy, *resolver);
  if (!addresses) {
    // Rewording this as an address error matters: ClassifyTransportError then makes it a stop.
    // Other lookup errors pass through unchanged and let the next row be tried.
    if (base::Is(addresses.error(), base::ErrHostNotAllowed())) {
      return base::Fail(domain::address::NewError(std::string(domain::address::kResolvesNotAllowed)));
    }
    return base::Fail(addresses.error());
  }
  // Without a written port the scheme decides: 443 for https, 80 otherwise.
  const int port = target.base.Port.empty() ? (target.base.Scheme == "https" ? 443 : 80) : std::stoi(target.base.Port);
  std::optional<base::IPAddress> chosen;
  base::Error refused;
  for (const base::IPAddress& address : *addresses) {
    std::string literal = address.String();
    // SplitHostPort refuses a second colon outside brackets, so fe80::1 with port 80 has to be
    // written "[fe80::1]:80".
    if (address.is_v6) literal = "[" + literal + "]";
    auto ok = ControlDial(request_ctx, "tcp", base::Sprintf("%s:%d", literal, port));
    if (ok) {
      chosen = address;
      break;
    }
    // Only the first refusal is kept; it is returned if no later address passes.
    if (!refused) refused = ok.error();
  }
  if (!chosen) return base::Fail(refused);

  Outgoing out;
  out.method = std::string(method);
  out.url = RequestURL(target.base, operation);
  out.headers.emplace_back("Accept", "application/json");
  if (body) {
    out.headers.emplace_back("Content-Type", "application/json");
    out.body = std::move(*body);
  }
  if (!target.key.empty()) out.headers.emplace_back("Authorization", "Bearer " + target.key);
  // The host stays the name from the base address, while the address field pins the connection to
  // the IP checked above. An IPv6 literal needs its brackets put back.
  out.host = target.base.HostName;
  if (out.host.find(':') != std::string::npos) out.host = "[" + out.host + "]";
  out.port = port;
  out.address = *chosen;
  // Requests that carry a key over plain http have a pool of their own, so they never share idle
  // connections with requests that may leave this computer.
  Pool& pool = target.loopback_only ? *loopback_only : *general;
  return Exchange::Start(pool, request_ctx, std::move(out));
}

void Gateway::Impl::Report(const base::Context& ctx, std::string_view operation, std::string_view kind,
                           int status) const {
  // A caller that has already given up is not counted as a service failure, so nothing is reported
  // once the context is done.
  if (reporter && !ctx.Done()) reporter(ctx, operation, kind, status);
}

base::Result<json> Gateway::Impl::Send(const base::Context& ctx, const messages::Call& call,
                                       std::chrono::nanoseconds limit, std::string_view method,
                                       std::string_view operation, const std::optional<ordered_json>& body) {
  // Errors from ReadTarget return before the first Report call, so a bad base address or service
  // type is never reported.
  QUORL_ASSIGN_OR_RETURN(Target target, ReadTarget(ctx, call));
  // The deadline is one fixed point in time for headers and body together, and time spent in Open
  // uses it up as well.
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  const base::Context request_ctx = WithLoopbackOnly(ctx, target.loopback_only);
  std::optional<std::string> encoded;
  if (body) {
    try {
      // dump throws when a string is not valid UTF-8, which caller-supplied text may be; the
      // exception must not leave this method.
      encoded = body->dump();
    } catch (const json::exception&) {
      return base::Fail(StopUnavailable());
    }
  }
  auto opened = Open(request_ctx, target, method, operation, std::move(encoded));
  std::unique_ptr<Exchange> exchange;
  if (opened) {
    exchange = std::move(*opened);
    // A failure while waiting for headers is stored back into opened, so that it shares the report
    // and classification below with a failure to connect. Both are reported with status 0.
    if (auto headers = exchange->AwaitHeaders(deadline); !headers) opened = base::Fail(headers.error());
  }
  if (!opened) {
    Report(ctx, operation, TransportKind(opened.error()), 0);
    return base::Fail(ClassifyTransportError(ctx, opened.error()));
  }
  const int status = exchange->Status();
  if (status < 200 || status > 299) {
    Report(ctx, operation, "http_status", status);
    return base::Fail(MapStatus(status, exchange->Header("Retry-After"), clock->Now()));
  }
  std::string answer;
  for (;;) {
    auto got = exchange->Read(deadline, answer);
    if (!got) {
      // The time limit ending the body is a timeout like any other.
      Report(ctx, operation, base::Is(got.error(), ErrTimeLimit()) ? "timeout" : "read_response", status);
      return base::Fail(ClassifyTransportError(ctx, got.error()));
    }
    if (*got == Got::kEnd) break;
    // The size is tested after the bytes are added, so an answer of exactly kMaxBody is accepted
    // and the first byte beyond it ends the loop. The same comparison after the loop turns that
    // case into an error.
    if (answer.size() > kMaxBody) break;
  }
  exchange->Close();
  auto decoded = answer.size() > kMaxBody ? base::Result<json>(base::Fail(base::NewError("the answer is too long")))
                                          : base::ParseJson(answer);
  // Requiring an object at the top means that an answer like [] or 3 is reported as invalid here,
  // not taken by a caller for an object without members.
  if (!decoded || !decoded->is_object()) {
    Report(ctx, operation, "invalid_response", status);
    return base::Fail(StopUnavailable());
  }
  return std::move(*decoded);
}

Gateway::Gateway(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Gateway::~Gateway() = default;

base::Result<std::unique_ptr<Gateway>> Gateway::New(base::Clock& clock, GatewayOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->clock = &clock;
  impl->max_chat_answer = options.max_chat_answer;
  impl->max_chat_time = options.max_chat_time;
  // The impl works through a plain pointer. It points either to the lent resolver, which must
  // outlive the gateway, or to one the impl owns itself.
  if (options.resolver != nullptr) {
    impl->resolver = options.resolver;
  } else {
    impl->own_resolver = base::NewSystemResolver();
    impl->resolver = impl->own_resolver.get();
  }
  QUORL_ASSIGN_OR_RETURN(impl->general, Pool::New(options.pool));
  // Both pools get the same options, so limits set there apply to each pool separately.
  QUORL_ASSIGN_OR_RETURN(impl->loopback_only, Pool::New(options.pool));
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<Gateway>(new Gateway(std::move(impl)));
}

void Gateway::SetFailureReporter(FailureReporter reporter) { impl_->reporter = std::move(reporter); }

void Gateway::Close() {
  impl_->general->CloseIdle();
  impl_->loopback_only->CloseIdle();
}

std::pair<long, long> Gateway::Connects() const {
  return {impl_->general->Connects(), impl_->loopback_only->Connects()};
}

base::Result<messages::CompleteResult> Gateway::Complete(const base::Context& ctx, const messages::Call& call,
                                                         std::chrono::nanoseconds limit,
                                                         const messages::CompleteRequest& request) {
  ordered_json body;
  body["model"] = call.Option("model");
  ordered_json list = ordered_json::array();
  for (const auto& m : request.Messages) list.push_back(ordered_json{{"role", m.Role}, {"content", m.Text}});
  body["messages"] = std::move(list);
  // Presence is tested, not value, so a temperature of 0 is still sent.
  if (request.Temperature) body["temperature"] = *request.Temperature;
  AddAnswerBounds(body, call, request.MaxTokens);
  // choices and message below point into this answer, so it has to stay alive until the text is
  // copied out.
  QUORL_ASSIGN_OR_RETURN(json answer, impl_->Send(ctx, call, limit, "POST", "/chat/completions", body));
  try {
    const json& choices = List(answer, "choices");
    if (choices.empty()) return base::Fail(StopUnavailable());
    const json* message = Member(choices.front(), "message");
    // A first choice without a message, or a message with null content, is a success with empty
    // text. Only an empty or missing choices list is a failure.
    return messages::CompleteResult{message == nullptr ? std::string() : Text(*message, "content")};
  } catch (const Malformed&) {
    return base::Fail(StopUnavailable());
  }
}

base::Result<messages::ChatFinish> Gateway::Chat(const base::Context& ctx, const messages::Call& call,
                                                 std::chrono::nanoseconds limit,
                                                 const messages::ChatRequest& request,
                                                 const usecase::ports::FrameFunc& emit) {
  return impl_->Chat(ctx, call, limit, request, emit);
}

base::Result<std::vector<std::vector<float>>> Gateway::Embed(const base::Context& ctx, const messages::Call& call,
                                                             std::chrono::nanoseconds limit,
                                                             const std::vector<std::string>& texts) {
  ordered_json body;
  body["model"] = call.Option("model");
  body["input"] = texts;
  QUORL_ASSIGN_OR_RETURN(json answer, impl_->Send(ctx, call, limit, "POST", "/embeddings", body));
  try {
    const json& data = List(answer, "data");
    // Equal counts, together with distinct indexes within range, guarantee that each text ends up
    // with exactly one vector.
    if (data.size() != texts.size()) return base::Fail(StopUnavailable());
    std::vector<std::vector<float>> vectors(texts.size());
    std::vector<bool> seen(texts.size(), false);
    for (size_t i = 0; i < data.size(); ++i) {
      // An entry without an index takes its position in the list. For two texts, indexes 1 and 0
      // swap the vectors back into input order.
      const int64_t index = Index(data[i]).value_or(static_cast<int64_t>(i));
      // The range tests must stay ahead of seen[index], which would otherwise be read out of
      // bounds.
      if (index < 0 || index >= static_cast<int64_t>(texts.size()) || seen[index]) {
        return base::Fail(StopUnavailable());
      }
      std::vector<float> vector = Floats(List(data[i], "embedding"));
      if (vector.empty()) return base::Fail(StopUnavailable());
      seen[index] = true;
      vectors[index] = std::move(vector);
    }
    return vectors;
  } catch (const Malformed&) {
    return base::Fail(StopUnavailable());
  } catch (const json::exception&) {
    return base::Fail(StopUnavailable());
  }
}

base::Result<std::vector<messages::Option>> Gateway::ListModels(const base::Context& ctx, const messages::Call& call,
                                                                std::chrono::nanoseconds limit,
                                                                const std::vector<std::string>& operations) {
  enum class Keep { kAll, kText, kRerank };
  std::string path = "/models";
  Keep keep = Keep::kAll;
  if (call.Type == servicetype::kOpenRouter) {
    auto has = [&](std::string_view op) { return std::ranges::find(operations, op) != operations.end(); };
    // One listing is chosen for the whole set, with text operations first: embed together with
    // chat asks for /models and keeps text models.
    if (has("llm.complete") || has("llm.chat")) {
      keep = Keep::kText;
    } else if (has("llm.embed")) {
      path = "/embeddings/models";
    } else if (has("llm.rerank")) {
      path = "/models?output_modalities=rerank";
      keep = Keep::kRerank;
    } else {
      // No listing serves these operations: nothing is asked.
      if (ctx.Done()) return base::Fail(ctx.Err());
      return std::vector<messages::Option>{};
    }
  }
  QUORL_ASSIGN_OR_RETURN(json answer, impl_->Send(ctx, call, limit, "GET", path, std::nullopt));
  try {
    std::vector<messages::Option> options;
    for (const json& item : List(answer, "data")) {
      std::vector<std::string> modalities;
      if (const json* arch = Member(item, "architecture")) {
        for (const json& m : List(*arch, "output_modalities")) {
          if (!m.is_string()) throw Malformed{};
          modalities.push_back(m.get<std::string>());
        }
      }
      auto makes = [&](std::string_view what) { return std::ranges::find(modalities, what) != modalities.end(); };
      // A model that names no output kinds is kept in a text listing, because nothing says it
      // cannot write text. The rerank filter below is stricter and drops such a model.
      if (keep == Keep::kText && !modalities.empty() && !makes("text")) continue;
      if (keep == Keep::kRerank && !makes("rerank")) continue;
      const std::string id = Text(item, "id");
      std::string name = Text(item, "name");
      options.push_back({id, name.empty() ? id : name, ""});
    }
    // Sorting by id makes the list independent of the service's order; equal ids keep the order
    // they came in.
    std::ranges::stable_sort(options, {}, &messages::Option::Value);
    return options;
  } catch (const Malformed&) {
    return base::Fail(StopUnavailable());
  }
}

base::Result<std::vector<float>> Gateway::Rerank(const base::Context& ctx, const messages::Call& call,
                                                 std::chrono::nanoseconds limit, const std::string& query,
                                                 const std::string& instruction,
                                                 const std::vector<std::string>& documents) {
  // Checked ahead of the service type, so a cancelled call returns the context's error even for a
  // type that is refused on the next line.
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (call.Type == servicetype::kOpenAI) return base::Fail(failure::NewStopError(Reason::kInvalidRequest));
  ordered_json body;
  body["model"] = call.Option("model");
  body["query"] = instruction.empty() ? query : instruction + "\n" + query;
  body["documents"] = documents;
  // Asks for as many results as there are documents, since a shorter list is refused below.
  body["top_n"] = documents.size();
  QUORL_ASSIGN_OR_RETURN(json answer, impl_->Send(ctx, call, limit, "POST", "/rerank", body));
  try {
    const json& results = List(answer, "results");
    if (results.size() != documents.size()) return base::Fail(StopUnavailable());
    std::vector<float> scores(documents.size());
    std::vector<bool> seen(documents.size(), false);
    for (const json& r : results) {
      const auto index = Index(r);
      const json* score = Member(r, "relevance_score");
      // Unlike in Embed, a missing index is a failure: results may come in another order than the
      // documents, so position cannot stand in for it.
      if (!index || score == nullptr || !score->is_number()) return base::Fail(StopUnavailable());
      // With equal counts, refusing repeats and out-of-range indexes leaves no document holding
      // the initial score of 0 by default.
      if (*index < 0 || *index >= static_cast<int64_t>(documents.size()) || seen[*index]) {
        return base::Fail(StopUnavailable());
      }
      seen[*index] = true;
      scores[*index] = score->get<float>();
    }
    return scores;
  } catch (const Malformed&) {
    return base::Fail(StopUnavailable());
  }
}

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
