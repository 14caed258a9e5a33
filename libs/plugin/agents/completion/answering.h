// The completion of the adapters whose task runner also answers a plain
// turn (Claude Code, Codex): the request split into a system text and a
// prompt, one turn of the program under the request time limit, and the
// program's models and their levels as the listings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/agents/completion/completion.h"
#include "plugin/agents/reasoning/reasoning.h"
#include "plugin/agents/settings/settings.h"
#include "plugin/sdk/contracts/llm/llm.h"

namespace quorl::plugin::agents::completion {

namespace llm = sdk::contracts::llm;
namespace connection = sdk::connection;

// One model as listed: the value passed to the program, its title (empty:
// the value) and its reasoning levels.
struct Entry {
  std::string Value;
  std::string Title;
  std::vector<reasoning::Level> Levels;
};

struct AnsweringParts {
  const settings::AdapterSettings* Settings = nullptr;
  // The program's path, empty when it is not installed.
  std::function<std::string()> FindProgram;
  std::function<base::Result<std::string>(const base::Context&, const connection::Call&, const Split&)> Answer;
  // Never fails: the listing's own failures give what the cache holds.
  std::function<std::vector<Entry>(const base::Context&, const std::string& program)> List;
};

// The parts over a task runner that finds the program and answers one
// plain turn (FindProgram, Answer(ctx, call, system, prompt)); the runner
// is lent and outlives the answering.
template <class Runner>
AnsweringParts RunnerParts(const settings::AdapterSettings* settings, Runner* runner,
                           std::function<std::vector<Entry>(const base::Context&, const std::string& program)> list) {
  return AnsweringParts{
      .Settings = settings,
      .FindProgram = [runner] { return runner->FindProgram(); },
      .Answer = [runner](const base::Context& ctx, const connection::Call& call,
                         const Split& split) { return runner->Answer(ctx, call, split.System, split.Prompt); },
      .List = std::move(list)};
}

class Answering final : public llm::Completer, public llm::ModelLister, public llm::ReasoningLister {
 public:
  // "completion: every dependency is required" without settings.
  static base::Result<std::unique_ptr<Answering>> New(AnsweringParts parts);

  base::Result<llm::pb::CompleteResult> Complete(const base::Context& ctx, const connection::Call& call,
                                                 const llm::pb::CompleteRequest& request) override;
  base::Result<connection::ListedOptions> ListModels(const base::Context& ctx, const connection::Call& call,
                                                     const connection::OptionsQuery& query) override;
  base::Result<std::vector<connection::Option>> ListReasoningLevels(const base::Context& ctx,
                                                                    const connection::Call& call) override;

 private:
  explicit Answering(AnsweringParts parts) : parts_(std::move(parts)) {}
  base::Result<std::vector<Entry>> GetEntries(const base::Context& ctx);
  AnsweringParts parts_;
};

}  // namespace quorl::plugin::agents::completion
