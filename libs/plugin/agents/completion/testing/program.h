// A program that answers what the test set it to.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plugin/agents/completion/answering.h"

namespace quorl::plugin::agents::completion::testing {

class ScriptedProgram final : public Program {
 public:
  ScriptedProgram(std::string path, base::Result<std::string> answer, std::vector<Entry> entries)
      : program(std::move(path)), answer(std::move(answer)), entries(std::move(entries)) {}

  std::string FindProgram() const override { return program; }
  // Keeps the split; with wait_for_limit, waits for the context to end and
  // fails with its error.
  base::Result<std::string> Answer(const base::Context& ctx, const connection::Call&, const Split& split) override {
    seen = split;
    if (wait_for_limit) {
      ctx.Wait();
      return base::Fail(ctx.Err());
    }
    return answer;
  }
  std::vector<Entry> List(const base::Context&, const std::string&) override { return entries; }

  std::string program;  // empty: not installed
  base::Result<std::string> answer;
  std::vector<Entry> entries;
  bool wait_for_limit = false;
  Split seen;
};

}  // namespace quorl::plugin::agents::completion::testing
