// The completion of the adapters whose task runner also answers a plain
// turn (Claude Code, Codex): the request split into a system text and a
// prompt, one turn of the program under the request time limit, and the
// program's models and their levels as the listings.
#pragma once

#include <memory>
#include <string>
#include <utility>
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

// The program a completion answers with.
class Program {
 public:
  virtual ~Program() = default;
  // The program's path, empty when it is not installed.
  virtual std::string FindProgram() const = 0;
  virtual base::Result<std::string> Answer(const base::Context& ctx, const connection::Call& call,
                                           const Split& split) = 0;
  // Never fails: the listing's own failures give what the cache holds.
  virtual std::vector<Entry> List(const base::Context& ctx, const std::string& program) = 0;
};

struct AnsweringParts {
  const settings::AdapterSettings* Settings = nullptr;
  std::unique_ptr<completion::Program> Program;
};

// A task runner that finds the program and answers one plain turn
// (FindProgram, Answer(ctx, call, system, prompt)), with the listing of
// list (ctx, program) -> std::vector<Entry>; the runner is lent and
// outlives this program.
template <class Runner, class Lister>
class RunnerProgram final : public Program {
 public:
  RunnerProgram(Runner* runner, Lister list) : runner_(runner), list_(std::move(list)) {}
  std::string FindProgram() const override { return runner_->FindProgram(); }
  base::Result<std::string> Answer(const base::Context& ctx, const connection::Call& call,
                                   const Split& split) override {
    return runner_->Answer(ctx, call, split.System, split.Prompt);
  }
  std::vector<Entry> List(const base::Context& ctx, const std::string& program) override {
    return list_(ctx, program);
  }

 private:
  Runner* runner_;
  Lister list_;
};

template <class Runner, class Lister>
AnsweringParts RunnerParts(const settings::AdapterSettings* settings, Runner* runner, Lister list) {
  return AnsweringParts{.Settings = settings,
                        .Program = std::make_unique<RunnerProgram<Runner, Lister>>(runner, std::move(list))};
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
