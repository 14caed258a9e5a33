// The Antigravity adapter as a plain model connection: a completion is one
// turn of the program without tools, run by the task runner, given the
// system text and the prompt as one text; the models are the catalog's
// families and the reasoning levels those of the chosen family.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agents-antigravity/backend/domain/reasoning/reasoning.h"
#include "plugin/agents/completion/answering.h"
#include "plugin/agents/settings/settings.h"
#include "plugin/sdk/contracts/llm/llm.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::completion {

namespace llm = plugin::sdk::contracts::llm;
namespace connection = plugin::sdk::connection;

class Answerer {
 public:
  virtual ~Answerer() = default;
  virtual base::Result<std::string> Answer(const base::Context& ctx, const connection::Call& call,
                                           std::string_view prompt) = 0;
  // Empty when the program is not installed.
  virtual std::string FindProgram() const = 0;
};

class Models {
 public:
  virtual ~Models() = default;
  virtual std::vector<domain::reasoning::Family> List(const base::Context& ctx, const std::string& program) = 0;
};

// Lent by reference.
struct Dependencies {
  const plugin::agents::settings::AdapterSettings* Settings = nullptr;
  completion::Answerer* Answerer = nullptr;
  completion::Models* Models = nullptr;
};

// The adapters' shared answering, fed the one text of a request and the
// catalog's families.
using Completion = plugin::agents::completion::Answering;
// "completion: every dependency is required" without settings.
base::Result<std::unique_ptr<Completion>> New(Dependencies deps);

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::completion
