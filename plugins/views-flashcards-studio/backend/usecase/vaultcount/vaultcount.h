// The cards-due stream of the view's overview. Each vault is counted once
// per stream, at most four at a time; each count is sent as it finishes (in
// finishing order), and the summary again whenever a second passes without
// one. Only the caller's task sends.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/result.h"
#include "base/task_group.h"
#include "base/threads.h"
#include "shared/note/domain/note.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "views-flashcards-studio/backend/usecase/counts/counts.h"

namespace quorl::plugins::views_flashcards_studio::usecase::vaultcount {

using shared::note::domain::Vault;

inline constexpr int kCountsAtOnce = 4;

// The host's index state of a vault as the count reads it.
enum class IndexStatus { kUnknown, kIndexed, kIndexing, kFailed };
struct IndexState {
  IndexStatus Status = IndexStatus::kUnknown;
  std::string Reason;
};

class Indexer {
 public:
  virtual ~Indexer() = default;
  // Makes sure the vault is indexed, or says why it is not.
  virtual base::Result<IndexState> EnsureIndexed(const base::Context& ctx) = 0;
};

struct VaultCount {
  bool IsIndexing = false;
  std::string Unread;  // why the vault was not counted; empty when it was
  counts::CardsDue Due;
};

using CountDue = std::function<base::Result<counts::CardsDue>(const base::Context& ctx, const Vault& vault)>;

// A vault the host is still indexing (each start of the program brings its
// index up to date, which on an indexed vault takes moments) is looked at
// again every kIndexLook for up to index_wait before the count says so: the
// view would otherwise ask again only a second later.
inline constexpr std::chrono::milliseconds kIndexWait{3000};
inline constexpr std::chrono::milliseconds kIndexLook{20};

// Never fails: a failure is the unread text.
VaultCount Count(const base::Context& ctx, Indexer& indexer, const CountDue& due, const Vault& vault,
                 std::chrono::milliseconds index_wait = kIndexWait);

// The stream: tick (the summary) first, then each vault's event as its count
// finishes, the summary after each idle second. Ends without error once
// every vault was counted or ctx ended; a failed send or tick ends it with
// that error, and the counts under way give up.
template <typename Event>
base::Result<void> Watch(const base::Context& ctx, const std::vector<Vault>& vaults, ports::Tickers& tickers,
                         const std::function<Event(const base::Context& ctx, const Vault& vault)>& count,
                         const std::function<base::Result<void>(const Event& event)>& send,
                         const std::function<base::Result<void>()>& tick) {
  QUORL_RETURN_IF_ERROR(tick());
  struct Tick {};
  using Message = std::variant<Event, Tick>;
  auto [watch_ctx, cancel] = base::WithCancel(ctx);
  auto ticker = tickers.CreateTicker(std::chrono::seconds(1));
  // Unbuffered in spirit: a finished count waits until the caller took the last.
  base::BoundedQueue<Message> messages(1);
  std::atomic<int> counting{static_cast<int>(vaults.size())};
  base::Threads tasks;
  tasks.Go([&](const base::Context&) {
    base::TaskGroup group(watch_ctx, kCountsAtOnce);
    for (const Vault& vault : vaults) {
      group.Go([&, vault](const base::Context& c) -> base::Result<void> {
        Event e = count(c, vault);
        auto pushed = messages.Push(c, Message(std::move(e)));
        // The last count closes the stream of messages.
        if (counting.fetch_sub(1) == 1) messages.Close();
        return pushed;
      });
    }
    (void)group.Wait();
    messages.Close();
  });
  tasks.Go([&](const base::Context& task_ctx) {
    while (ticker->Next(task_ctx)) {
      if (!messages.Push(task_ctx, Message(Tick{}))) return;
    }
  });
  base::Result<void> out = base::Ok();
  if (vaults.empty()) messages.Close();
  for (;;) {
    auto m = messages.Pop(watch_ctx);
    if (!m) break;  // every vault counted, or the view went away
    if (std::holds_alternative<Tick>(*m)) {
      out = tick();
    } else {
      out = send(std::get<Event>(*m));
      ticker->Reset(std::chrono::seconds(1));
    }
    if (!out) break;
  }
  cancel();
  ticker->Stop();
  messages.Close();
  tasks.Close();
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::vaultcount
