/*
 * Answers a completion request with one turn of an installed program, and lists that program's
 * models and reasoning levels. Complete splits the messages, looks for the program, runs the turn
 * under the time limit from the settings and turns a failure into a try-next or a stop error. Both
 * listings go through GetEntries, which looks for the program anew on each call, so one that is
 * gone gives try-next.
 */
#include "plugin/agents/completion/answering.h"

namespace quorl::plugin::agents::completion {

namespace {

base::Error AnsweringTryNext() { return connection::NewTryNextError(connection::Reason::kUnavailable, {}); }

std::string ModelOption(const connection::Call& call) {
  if (!call.Options) return {};
  auto it = call.Options->find("model");
  return it == call.Options->end() ? std::string() : it->second;
}

}  // namespace

base::Result<std::unique_ptr<Answering>> Answering::New(AnsweringParts parts) {
  if (parts.Settings == nullptr || parts.Program == nullptr) {
    return base::Fail(base::NewError("completion: every dependency is required"));
  }
  return std::unique_ptr<Answering>(new Answering(std::move(parts)));
}

base::Result<llm::pb::CompleteResult> Answering::Complete(const base::Context& ctx, const connection::Call& call,
                                                          const llm::pb::CompleteRequest& request) {
  // The split comes before the search for the program, so an unknown role or a request with only
  // system messages stops as invalid even where nothing is installed.
  auto split = SplitMessages(request.messages());
  if (!split) return base::Fail(connection::NewStopError(connection::Reason::kInvalidRequest));
  if (parts_.Program->FindProgram().empty()) return base::Fail(AnsweringTryNext());
  auto [limited, release] = base::WithTimeout(ctx, settings::OrDefault(parts_.Settings->Get().RequestTimeout));
  auto answer = parts_.Program->Answer(limited, call, *split);
  // Read before release(), so that releasing the context cannot pass for a limit that ran out.
  const bool timed_out = limited.Done();
  release();
  // The caller's own end outranks everything, even an answer that arrived. The time limit, in
  // contrast, counts only when there is no answer.
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (!answer) {
    if (timed_out || connection::IsTryNext(answer.error())) {
      return base::Fail(timed_out ? AnsweringTryNext() : answer.error());
    }
    return base::Fail(connection::NewStopError(connection::Reason::kUnavailable));
  }
  llm::pb::CompleteResult result;
  result.set_text(*answer);
  return result;
}

base::Result<std::vector<Entry>> Answering::GetEntries(const base::Context& ctx) {
  const std::string program = parts_.Program->FindProgram();
  if (program.empty()) return base::Fail(AnsweringTryNext());
  return parts_.Program->List(ctx, program);
}

base::Result<connection::ListedOptions> Answering::ListModels(const base::Context& ctx, const connection::Call&,
                                                              const connection::OptionsQuery&) {
  QUORL_ASSIGN_OR_RETURN(auto entries, GetEntries(ctx));
  connection::ListedOptions out;
  for (const auto& entry : entries) out.Options.push_back({entry.Value, entry.Title.empty() ? entry.Value : entry.Title, ""});
  return out;
}

base::Result<std::vector<connection::Option>> Answering::ListReasoningLevels(const base::Context& ctx,
                                                                             const connection::Call& call) {
  QUORL_ASSIGN_OR_RETURN(auto entries, GetEntries(ctx));
  const std::string model = ModelOption(call);
  std::vector<connection::Option> out;
  for (const auto& entry : entries) {
    // No break after a match: entries that share a value would all add their levels.
    if (entry.Value != model) continue;
    for (const auto& level : entry.Levels) out.push_back({level.Name, level.Title, ""});
  }
  return out;
}

}  // namespace quorl::plugin::agents::completion
