// The kept agent sessions, one per conversation: at most 8, reused by later
// tasks of the same conversation, closed after 30 minutes without use.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents-acp/backend/domain/acp/session.h"
#include "base/clock.h"
#include "base/context.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_acp::backend::usecase::task {

inline constexpr size_t kKeptLimit = 8;
inline constexpr std::chrono::minutes kIdleLimit{30};

// "the plugin is stopping".
const base::Error& ErrStopping();

// One conversation with its agent. Shared by the pool and the task that
// owns it, and by the endpoint's tool calls while a turn runs; it lives as
// long as the last of them.
struct Conversation : std::enable_shared_from_this<Conversation> {
  explicit Conversation(std::string key) : key(std::move(key)) {}

  // Ownership: whoever took it uses it alone until it is freed.
  bool TryTake();
  base::Result<void> Take(const base::Context& ctx);
  void Free();

  // The session and endpoint; the session is shared so that the pool's stop
  // can stop it while its task still runs a turn on it.
  std::shared_ptr<domain::acp::Session> GetSession();

  const std::string key;  // empty for a one-turn conversation

  std::mutex own_mu;
  std::condition_variable own_cv;
  bool owned = false;

  std::mutex mu;  // session, served, is_closed
  std::shared_ptr<domain::acp::Session> session;
  std::unique_ptr<plugin::sdk::mcpendpoint::ServedTools> served;
  bool is_closed = false;

  // Fixed when it opens; used only by its owner.
  std::map<std::string, plugin::sdk::tools::ToolInfo> listed;
  std::string instructions;
  bool is_prompted = false;

  std::mutex scope_mu;  // the scope of the running turn
  std::map<std::string, std::string> tool_context;
  std::string vault_id, connection_id;

  // Under the pool's lock.
  base::Time last_used;
  bool is_gone = false;
};

// Closes once: the session at once when hard, else gracefully; then the
// endpoint under a context free of ctx's end. Both errors, joined.
base::Error CloseConversation(const base::Context& ctx, Conversation& conversation, bool hard);

struct Acquired {
  std::shared_ptr<Conversation> conversation;
  bool is_new = false;
  bool is_kept = false;
};

class Pool {
 public:
  explicit Pool(base::Clock& clock) : clock_(clock) {}

  // A conversation owned by the caller: the kept one of key (waiting for its
  // task to end), else a new one, kept when there is room. An empty key
  // gives a new one-turn conversation. Fails with ErrStopping once closed.
  base::Result<Acquired> Acquire(const base::Context& ctx, const std::string& key);
  // Frees it; one that was not kept, failed, or left the pool is closed
  // (hard when failed).
  void Release(const base::Context& ctx, const std::shared_ptr<Conversation>& conversation, bool kept, bool failed);
  // Closes the conversations idle for 30 minutes; errors of earlier
  // background closes come with it.
  base::Result<void> CloseIdle(const base::Context& ctx);
  // Closes every kept conversation: idle ones gracefully, busy ones hard.
  base::Result<void> Close(const base::Context& ctx);

  size_t Kept() const;

 private:
  std::shared_ptr<Conversation> MakeRoom(bool& room);
  void KeepError(base::Error err);

  base::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Conversation>> kept_;
  bool is_closed_ = false;
  std::vector<base::Error> close_errs_;
};

}  // namespace quorl::plugins::agents_acp::backend::usecase::task
