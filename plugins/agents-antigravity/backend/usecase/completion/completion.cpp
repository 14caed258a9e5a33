#include "agents-antigravity/backend/usecase/completion/completion.h"

#include "plugin/agents/completion/completion.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::completion {

namespace {

base::Error TryNext() { return connection::NewTryNextError(connection::Reason::kUnavailable, {}); }

std::string CallOption(const connection::Call& call, const char* key) {
  if (!call.Options) return {};
  auto it = call.Options->find(key);
  return it == call.Options->end() ? std::string() : it->second;
}

}  // namespace

base::Result<std::unique_ptr<Completion>> Completion::New(Dependencies deps) {
  if (deps.Settings == nullptr || deps.Answerer == nullptr || deps.Models == nullptr) {
    return base::Fail(base::NewError("completion: every dependency is required"));
  }
  return std::unique_ptr<Completion>(new Completion(deps));
}

base::Result<llm::pb::CompleteResult> Completion::Complete(const base::Context& ctx, const connection::Call& call,
                                                           const llm::pb::CompleteRequest& request) {
  auto text = plugin::agents::completion::WriteRequest(request.messages());
  if (!text) return base::Fail(connection::NewStopError(connection::Reason::kInvalidRequest));
  if (deps_.Answerer->FindProgram().empty()) return base::Fail(TryNext());
  const auto limit = plugin::agents::settings::OrDefault(deps_.Settings->Get().RequestTimeout);
  auto [limited, release] = base::WithTimeout(ctx, limit);
  auto answer = deps_.Answerer->Answer(limited, call, *text);
  const bool timed_out = limited.Done();
  release();
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (timed_out && !answer) return base::Fail(TryNext());
  if (!answer) {
    if (connection::IsTryNext(answer.error())) return base::Fail(answer.error());
    return base::Fail(connection::NewStopError(connection::Reason::kUnavailable));
  }
  llm::pb::CompleteResult result;
  result.set_text(*answer);
  return result;
}

base::Result<std::vector<domain::reasoning::Family>> Completion::GetFamilies(const base::Context& ctx) {
  const std::string program = deps_.Answerer->FindProgram();
  if (program.empty()) return base::Fail(TryNext());
  return deps_.Models->List(ctx, program);
}

base::Result<connection::ListedOptions> Completion::ListModels(const base::Context& ctx, const connection::Call&,
                                                               const connection::OptionsQuery&) {
  QUORL_ASSIGN_OR_RETURN(auto families, GetFamilies(ctx));
  connection::ListedOptions out;
  for (const auto& family : families) {
    out.Options.push_back({family.Name, family.Title.empty() ? family.Name : family.Title, ""});
  }
  return out;
}

base::Result<std::vector<connection::Option>> Completion::ListReasoningLevels(const base::Context& ctx,
                                                                              const connection::Call& call) {
  QUORL_ASSIGN_OR_RETURN(auto families, GetFamilies(ctx));
  const std::string model = CallOption(call, "model");
  std::vector<connection::Option> out;
  for (const auto& family : families) {
    if (family.Name != model) continue;
    for (const auto& level : family.Levels) out.push_back({level.Name, level.Title, ""});
  }
  return out;
}

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::completion
