// In-process stand-ins of the assistant's ports: a chat that answers turns
// from a script and records what it was asked, connections with their
// models, and tools that answer from a table.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agents-quorl/backend/usecase/ports/ports.h"
#include "base/error.h"

namespace quorl::plugins::agents_quorl::backend::usecase::ports::testing {

// One scripted model turn: the text pieces in order, then the reply's tool
// calls, or a failure after the pieces.
struct ScriptedTurn {
  std::vector<std::string> pieces;
  std::vector<conversation::ToolCall> calls;
  bool is_cut = false;
  base::Error err;
  // Runs before the turn answers (to block on, or to cancel from).
  std::function<void(const base::Context&)> before;
};

class FakeChat final : public Chat {
 public:
  void Push(ScriptedTurn turn) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(turn));
  }
  // The same turn for every call once the script has run out.
  void SetRepeat(ScriptedTurn turn) {
    std::lock_guard lock(mu_);
    repeat_ = std::move(turn);
  }
  std::vector<conversation::Turn> Turns() const {
    std::lock_guard lock(mu_);
    return turns_;
  }

  base::Result<conversation::Reply> Stream(const base::Context& ctx, const conversation::Turn& turn,
                                           const OnText& on_text) override {
    ScriptedTurn next;
    {
      std::lock_guard lock(mu_);
      turns_.push_back(turn);
      if (cursor_ < script_.size()) {
        next = script_[cursor_++];
      } else {
        next = repeat_;
      }
    }
    if (next.before) next.before(ctx);
    conversation::Reply reply{.Message = {.Role = "assistant"}, .IsCut = next.is_cut};
    for (const auto& piece : next.pieces) {
      reply.Message.Text += piece;
      if (auto sent = on_text(piece); !sent) return base::Fail(sent.error());
    }
    if (next.err) return base::Fail(next.err);
    if (ctx.Done()) return base::Fail(ctx.Err());
    reply.Message.ToolCalls = next.calls;
    return reply;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ScriptedTurn> script_;
  size_t cursor_ = 0;
  ScriptedTurn repeat_;
  std::vector<conversation::Turn> turns_;
};

class FakeModels final : public Models {
 public:
  std::vector<conversation::ChatConnection> connections;
  base::Error list_err;
  // By connection id: the models, or a failure; a hook runs first.
  std::map<std::string, std::vector<conversation::ModelOption>> models;
  std::map<std::string, base::Error> model_errs;
  std::function<void(const base::Context&, const std::string& id)> before_models;

  base::Result<std::vector<conversation::ChatConnection>> ListConnections(const base::Context&) override {
    if (list_err) return base::Fail(list_err);
    return connections;
  }
  base::Result<std::vector<conversation::ModelOption>> ListModels(
      const base::Context& ctx, const conversation::ChatConnection& connection) override {
    if (before_models) before_models(ctx, connection.ID);
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (auto it = model_errs.find(connection.ID); it != model_errs.end()) return base::Fail(it->second);
    return models[connection.ID];
  }
};

struct RecordedToolCall {
  std::string name;
  std::string arguments;
  conversation::Scope scope;
};

class FakeTools final : public Tools {
 public:
  std::vector<conversation::Tool> tools;
  base::Error list_err;
  // By name; a name not here answers "ok".
  std::map<std::string, conversation::ToolResult> results;
  std::function<void(const base::Context&)> before_call;

  base::Result<std::vector<conversation::Tool>> ListTools(const base::Context&) override {
    if (list_err) return base::Fail(list_err);
    return tools;
  }
  conversation::ToolResult CallTool(const base::Context& ctx, std::string_view name, std::string_view arguments,
                                    const conversation::Scope& scope) override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({std::string(name), std::string(arguments), scope});
    }
    if (before_call) before_call(ctx);
    if (auto it = results.find(std::string(name)); it != results.end()) return it->second;
    return {.Text = "ok"};
  }
  std::vector<RecordedToolCall> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedToolCall> calls_;
};

}  // namespace quorl::plugins::agents_quorl::backend::usecase::ports::testing
