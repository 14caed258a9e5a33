#include "agents-antigravity/backend/usecase/completion/completion.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::completion {

namespace shared = plugin::agents::completion;

base::Result<std::unique_ptr<Completion>> New(Dependencies deps) {
  if (deps.Settings == nullptr || deps.Answerer == nullptr || deps.Models == nullptr) {
    return base::Fail(base::NewError("completion: every dependency is required"));
  }
  // The ports are lent and outlive the answering.
  Answerer* answerer = deps.Answerer;
  Models* models = deps.Models;
  return Completion::New(
      {.Settings = deps.Settings,
       .FindProgram = [answerer] { return answerer->FindProgram(); },
       .Answer = [answerer](const base::Context& ctx, const connection::Call& call,
                            const shared::Split& split) { return answerer->Answer(ctx, call, shared::WriteText(split)); },
       .List = [models](const base::Context& ctx, const std::string& program) {
         std::vector<shared::Entry> entries;
         for (auto& family : models->List(ctx, program)) {
           entries.push_back({std::move(family.Name), std::move(family.Title), std::move(family.Levels)});
         }
         return entries;
       }});
}

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::completion
