/*
 * Translates between the SDK's model contract and the plugin's use cases. Each role method copies
 * the wire request into plain records, turns the connection call into the plugin's own with
 * ReadCall, runs one use case of the shared Service and copies the result back into a wire
 * message. Failures of the use cases that can fail pass through Mapped, which rewrites them with
 * ToConnectionError before they leave. The one object behind the roles holds nothing but the
 * service pointer, so calls share no state here.
 */
#include "connections-llm/backend/service/roles.h"

#include "connections-llm/backend/domain/failure/failure.h"
#include "connections-llm/backend/service/service.h"

namespace quorl::plugins::connections_llm::backend::service {

namespace connection = plugin::sdk::connection;
namespace llm = plugin::sdk::contracts::llm;
namespace pb = ::quorl::llm;
namespace messages = domain::messages;

// Copies everything, so the record does not depend on the SDK call's lifetime. Missing Fields or
// Options leave an empty map, which readers see the same way as a map with no entries. Secrets are
// unwrapped to their bare values here, so the result must not be written to a log or an error
// text.
domain::messages::Call ReadCall(const connection::Call& call) {
  messages::Call out;
  out.ConnectionID = call.ConnectionID;
  out.Type = call.Type;
  if (call.Fields) out.Fields = *call.Fields;
  for (const auto& [key, secret] : call.Secrets) out.Secrets[key] = secret.Value;
  if (call.Options) out.Options = *call.Options;
  return out;
}

// Keeps two decisions apart: the reason comes from the switch, while try-next or stop comes from
// the failure itself. A rate-limited failure marked try-next with a wait of 5 s becomes a try-next
// error with kRateLimited and those 5 s; the same failure without the mark becomes a stop error,
// which carries no wait.
base::Error ToConnectionError(const base::Error& err) {
  const auto* f = domain::failure::Find(err);
  if (f == nullptr) return err;
  // The starting value is also the answer for kUnavailable, whose case only breaks. With no
  // default label, a compiler that checks enum switches can point out a reason added later and not
  // mapped here.
  connection::Reason reason = connection::Reason::kUnavailable;
  switch (f->GetReason()) {
    case domain::failure::Reason::kKeyRejected: reason = connection::Reason::kKeyRejected; break;
    case domain::failure::Reason::kPaymentRequired: reason = connection::Reason::kPaymentRequired; break;
    case domain::failure::Reason::kRateLimited: reason = connection::Reason::kRateLimited; break;
    case domain::failure::Reason::kInvalidRequest: reason = connection::Reason::kInvalidRequest; break;
    case domain::failure::Reason::kUnavailable: break;
  }
  if (f->IsTryNext()) return connection::NewTryNextError(reason, f->RetryAfter());
  return connection::NewStopError(reason);
}

namespace {

// Has to wrap the use case's result inside QUORL_ASSIGN_OR_RETURN: the macro returns the error
// straight to the SDK, so there is no later place to translate it. A successful result passes
// through as it is.
template <typename T>
base::Result<T> Mapped(base::Result<T> got) {
  if (!got) return base::Fail(ToConnectionError(got.error()));
  return got;
}

std::vector<connection::Option> ToOptions(const std::vector<messages::Option>& options) {
  std::vector<connection::Option> out;
  out.reserve(options.size());
  for (const auto& o : options) out.push_back({o.Value, o.Title, o.Group});
  return out;
}

messages::ToolCall ReadToolCall(const pb::ToolCall& c) { return {c.id(), c.name(), c.arguments_json()}; }

// One object in all seven roles: each role calls its use case.
class Roles final : public llm::Completer,
                    public llm::Chatter,
                    public llm::Embedder,
                    public llm::Reranker,
                    public llm::Profiler,
                    public llm::ModelLister,
                    public llm::ReasoningLister {
 public:
  explicit Roles(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  // Also shows the pattern that the other roles follow: build the record, run the use case through
  // Mapped, fill the wire message.
  base::Result<pb::CompleteResult> Complete(const base::Context& ctx, const connection::Call& call,
                                            const pb::CompleteRequest& request) override {
    messages::CompleteRequest r;
    for (const auto& m : request.messages()) r.Messages.push_back({m.role(), m.text()});
    // Temperature is copied only when the wire message has it, so a requested 0 stays distinct
    // from no request at all. The token limit has no such check: an unset field reads as 0 and is
    // passed on as 0.
    if (request.has_temperature()) r.Temperature = request.temperature();
    r.MaxTokens = request.max_tokens();
    QUORL_ASSIGN_OR_RETURN(auto result, Mapped(service_->Completion().Complete(ctx, ReadCall(call), r)));
    pb::CompleteResult out;
    out.set_text(result.Text);
    return out;
  }

  base::Result<pb::ChatFinish> Chat(const base::Context& ctx, const connection::Call& call,
                                    const pb::ChatRequest& request, const llm::EmitChat& emit) override {
    messages::ChatRequest r;
    for (const auto& m : request.messages()) {
      // The braces fill the record by position: role, text, no tool calls yet, then the id of the
      // call that this message answers. The tool calls are appended next, before the message is
      // moved into the request.
      messages::ChatMessage message{m.role(), m.text(), {}, m.tool_call_id()};
      for (const auto& c : m.tool_calls()) message.ToolCalls.push_back(ReadToolCall(c));
      r.Messages.push_back(std::move(message));
    }
    for (const auto& t : request.tools()) r.Tools.push_back({t.name(), t.description(), t.parameters_json()});
    if (request.has_temperature()) r.Temperature = request.temperature();
    r.MaxTokens = request.max_tokens();
    // Runs once per frame while the use case is still working, and hands emit's result back so
    // that the use case learns when the receiver fails. It holds emit by reference, so it must not
    // be kept after Chat returns.
    auto forward = [&emit](const messages::ChatFrame& frame) -> base::Result<void> {
      pb::ChatFrame out;
      if (frame.TextDelta) out.set_text_delta(*frame.TextDelta);
      if (frame.Call) {
        auto* c = out.mutable_tool_call();
        c->set_id(frame.Call->ID);
        c->set_name(frame.Call->Name);
        c->set_arguments_json(frame.Call->ArgumentsJSON);
      }
      return emit(out);
    };
    QUORL_ASSIGN_OR_RETURN(auto finish, Mapped(service_->Completion().Chat(ctx, ReadCall(call), r, forward)));
    pb::ChatFinish out;
    // Converts by number, not by name: the plugin's finish reasons must keep the same numeric
    // values as the wire enum. Reordering either one would still compile and report wrong reasons.
    out.set_reason(static_cast<pb::FinishReason>(static_cast<int>(finish.Reason)));
    return out;
  }

  base::Result<pb::EmbedResult> Embed(const base::Context& ctx, const connection::Call& call,
                                      const pb::EmbedRequest& request) override {
    const std::vector<std::string> texts(request.texts().begin(), request.texts().end());
    QUORL_ASSIGN_OR_RETURN(auto vectors, Mapped(service_->Embedding().Embed(ctx, ReadCall(call), texts)));
    pb::EmbedResult out;
    // Adds one wire vector for each result vector, in the order the use case gave them.
    for (const auto& v : vectors) out.add_vectors()->mutable_values()->Add(v.begin(), v.end());
    return out;
  }

  base::Result<::quorl::rerank::RerankResult> Rerank(const base::Context& ctx, const connection::Call& call,
                                                     const ::quorl::rerank::RerankRequest& request) override {
    const std::vector<std::string> documents(request.documents().begin(), request.documents().end());
    QUORL_ASSIGN_OR_RETURN(auto scores, Mapped(service_->Reranking().Rerank(ctx, ReadCall(call), request.query(),
                                                                            request.instruction(), documents)));
    ::quorl::rerank::RerankResult out;
    out.mutable_scores()->Add(scores.begin(), scores.end());
    return out;
  }

  base::Result<pb::Profile> GetProfile(const base::Context& ctx, const connection::Call& call) override {
    QUORL_ASSIGN_OR_RETURN(auto p, Mapped(service_->Embedding().GetProfile(ctx, ReadCall(call))));
    pb::Profile out;
    out.set_model(p.Model);
    out.set_source(p.Source);
    out.set_pooling(p.Pooling);
    out.set_query_prefix(p.QueryPrefix);
    out.set_document_prefix(p.DocumentPrefix);
    out.set_width(p.Width);
    out.set_max_tokens(p.MaxTokens);
    return out;
  }

  base::Result<connection::ListedOptions> ListModels(const base::Context& ctx, const connection::Call& call,
                                                     const connection::OptionsQuery& query) override {
    QUORL_ASSIGN_OR_RETURN(auto listed, Mapped(service_->Models().ListModels(ctx, ReadCall(call),
                                                                             {query.Operations, query.IsFresh})));
    return connection::ListedOptions{ToOptions(listed.Options), listed.IsPartial};
  }

  base::Result<std::vector<connection::Option>> ListReasoningLevels(const base::Context& ctx,
                                                                    const connection::Call& call) override {
    // The use case returns a plain list and no Result, so there is no failure to map.
    return ToOptions(service_->Models().ListReasoningLevels(ctx, ReadCall(call)));
  }

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace

// Puts the same shared object in each of the seven slots, so the table's roles hold on to the
// service through it.
connection::Provider NewProvider(std::shared_ptr<Service> service) {
  auto roles = std::make_shared<Roles>(std::move(service));
  return llm::Provide({}, {.Completer = roles,
                           .Chatter = roles,
                           .Embedder = roles,
                           .Reranker = roles,
                           .Profiler = roles,
                           .Models = roles,
                           .Reasoning = roles});
}

}  // namespace quorl::plugins::connections_llm::backend::service
