#include "agents-acp/backend/internal/adapter/launcher/launcher.h"

#include <mutex>

#include "plugin/agents/process/agent.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::agents_acp::backend::internal::adapter::launcher {

namespace process = plugin::agents::process;

// The agent's line reader enforces the protocol's line limit.
static_assert(process::kAgentLineLimit == plugin::agents::jsonrpc::kLineLimit);

namespace {

// The agent behind the session's Process. Close may come from a watcher
// while the session's task reads: it kills the tree first (which ends the
// read), then waits for the reader before it frees the agent.
class AgentProcess final : public domain::acp::Process {
 public:
  AgentProcess(std::unique_ptr<process::Agent> agent, base::CancelFunc kill)
      : agent_(std::move(agent)), kill_(std::move(kill)), dir_(agent_->Dir()) {}
  ~AgentProcess() override { (void)Close(); }

  base::Result<void> Send(std::string_view message) override {
    std::lock_guard lock(send_mu_);
    if (closed_.load()) return base::Fail(base::NewError("the agent has been stopped"));
    return agent_->Send(message);
  }

  base::Result<std::string> Receive() override {
    std::lock_guard lock(receive_mu_);
    if (closed_.load()) return base::Fail(domain::acp::ErrEndOfInput());
    auto line = agent_->Receive();
    if (!line) {
      if (base::Is(line.error(), process::ErrEndOfOutput())) return base::Fail(domain::acp::ErrEndOfInput());
      return base::Fail(line.error());
    }
    return std::string(*line);
  }

  std::string Stderr() const override {
    std::lock_guard lock(tail_mu_);
    if (tail_taken_) return tail_;
    return agent_->Stderr();
  }

  std::string Dir() const override { return dir_; }

  base::Result<void> Close() override {
    std::lock_guard once(close_mu_);
    if (closed_.exchange(true)) return base::ToResult(close_err_);
    // A read under way holds the output: killing the tree ends it. With no
    // reader the agent is closed gracefully (its input ends, it gets its
    // grace to exit).
    std::unique_lock reading(receive_mu_, std::try_to_lock);
    if (!reading.owns_lock()) {
      kill_();
      reading.lock();
    }
    std::lock_guard sending(send_mu_);
    std::lock_guard lock(tail_mu_);
    tail_ = agent_->Stderr();
    tail_taken_ = true;
    auto closed = agent_->Close();
    if (!closed) close_err_ = closed.error();
    return base::ToResult(close_err_);
  }

 private:
  std::unique_ptr<process::Agent> agent_;
  base::CancelFunc kill_;
  const std::string dir_;
  std::mutex send_mu_, receive_mu_, close_mu_;
  mutable std::mutex tail_mu_;
  std::atomic<bool> closed_{false};
  base::Error close_err_;
  std::string tail_;  // the agent's last words, kept once it is closed
  bool tail_taken_ = false;
};

}  // namespace

base::Result<std::unique_ptr<domain::acp::Process>> Launcher::Launch(const base::Context& ctx,
                                                                     std::string_view program,
                                                                     const std::vector<std::string>& command) {
  auto [own, kill] = base::WithCancel(ctx);
  process::AgentOptions options;
  options.env = options_.env ? *options_.env : plugin::sdk::server::hostcall::GetChildEnvironment();
  options.temp_root = options_.temp_root;
  auto agent = process::Launch(own, program, command, std::move(options));
  if (!agent) {
    kill();
    return base::Fail(agent.error());
  }
  return std::unique_ptr<domain::acp::Process>(new AgentProcess(std::move(*agent), std::move(kill)));
}

}  // namespace quorl::plugins::agents_acp::backend::internal::adapter::launcher
