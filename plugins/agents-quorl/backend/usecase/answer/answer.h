// The assistant's answer to one agent task: the chosen model, the host's
// tools, the kept turns of the conversation, then model turns and tool calls
// one after another until the model answers without a tool call, stops at
// its length limit, or the step limit is used up. Every piece of text and
// every tool call goes out as a task frame while it happens.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents-quorl/backend/domain/conversation/conversation.h"
#include "agents-quorl/backend/domain/settings/settings.h"
#include "agents-quorl/backend/usecase/ports/ports.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/contracts/acp/acp.h"

namespace quorl::plugins::agents_quorl::backend::usecase::answer {

namespace conversation = domain::conversation;
namespace acp = plugin::sdk::contracts::acp;

// "the model could not be asked"
const base::Error& ErrModelCall();
// "the row names no model"
const base::Error& ErrNoModel();
// "the connections of llm.chat could not be listed"
const base::Error& ErrListing();

inline constexpr size_t kMaxConversations = 8;
inline constexpr std::chrono::minutes kConversationIdle{30};

// Kept turns by conversation id, in memory only.
class History {
 public:
  explicit History(base::Clock& clock) : clock_(clock) {}
  // A copy of the kept messages; none for an empty, unknown or expired id.
  std::vector<conversation::Message> Get(const std::string& id);
  // Adds to the conversation's messages; a ninth conversation drops the
  // least recently used one.
  void Append(const std::string& id, std::vector<conversation::Message> messages);

 private:
  struct Kept {
    std::vector<conversation::Message> messages;
    base::Time used_at;
  };
  void DropExpired();  // under mu_

  base::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, Kept> conversations_;
};

// The cancel functions of the running tasks.
class Running {
 public:
  using Cancel = std::shared_ptr<const std::function<void()>>;
  // False once closed.
  bool Add(const Cancel& cancel);
  void Remove(const Cancel& cancel);
  // Refuses new tasks and cancels the running ones.
  void Close();

 private:
  std::mutex mu_;
  std::vector<Cancel> cancels_;
  bool is_closed_ = false;
};

struct Dependencies {
  // All lent; they outlive the answerer.
  domain::settings::Store* store = nullptr;
  ports::Chat* chat = nullptr;
  ports::Models* models = nullptr;
  ports::Tools* tools = nullptr;
  base::Clock* clock = nullptr;
};

class Answerer final : public acp::Runner {
 public:
  // "an answerer needs settings, a chat, the connections of llm.chat, the
  // tools and a clock" when one is missing.
  static base::Result<std::unique_ptr<Answerer>> New(Dependencies deps);

  base::Result<acp::pb::TaskDone> RunTask(const base::Context& ctx, const plugin::sdk::connection::Call& call,
                                          const acp::pb::TaskRequest& request, const acp::Emit& emit) override;
  // Cancels every running task and refuses new ones.
  base::Result<void> Close();

 private:
  explicit Answerer(Dependencies deps) : deps_(deps), history_(*deps.clock) {}
  base::Result<conversation::Model> FindModel(const base::Context& ctx, const plugin::sdk::connection::Call& call);

  Dependencies deps_;
  History history_;
  Running running_;
};

// The system text of the tools: each distinct instruction once, in order,
// joined with a blank.
std::string SystemText(const std::vector<conversation::Tool>& tools);
// The prompt with every attached note after it.
std::string UserText(const acp::pb::TaskRequest& request);

}  // namespace quorl::plugins::agents_quorl::backend::usecase::answer
