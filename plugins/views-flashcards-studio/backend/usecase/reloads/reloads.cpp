#include "views-flashcards-studio/backend/usecase/reloads/reloads.h"

#include <variant>

#include "base/bounded_queue.h"
#include "base/threads.h"

namespace quorl::plugins::views_flashcards_studio::usecase::reloads {

QUORL_DEFINE_ERROR(ErrUnavailable, kUnavailable, "the host's move stream is unavailable")

namespace {

base::Error Unavailable(const base::Error& cause) {
  return base::WrapWithMessage(cause.Message(), {ErrUnavailable(), cause});
}

// What the loop waits for: a tick, a move, the move stream's end or failure.
struct Tick {};
struct Moved {};
struct Ended {};
struct Failed {
  base::Error Err;
};
using Event = std::variant<Tick, Moved, Ended, Failed>;

}  // namespace

base::Result<void> Watch(const base::Context& ctx, Moves& moves, ports::Ticker& ticks, const OnMove& moved,
                         const SendFlag& send) {
  auto [watch_ctx, cancel] = base::WithCancel(ctx);
  auto feed = moves.Subscribe(watch_ctx);
  if (!feed) {
    cancel();
    return base::Fail(Unavailable(feed.error()));
  }
  if (auto sent = send(false); !sent) {
    cancel();
    return sent;
  }
  // The ticker and the feed each wait on a task of their own and hand what
  // they see to this loop, so that only this task sends and runs the action.
  base::BoundedQueue<Event> events(1);
  base::Threads tasks;
  MoveFeed* f = feed->get();
  tasks.Go([&events, &ticks](const base::Context& task_ctx) {
    while (ticks.Next(task_ctx)) {
      if (!events.Push(task_ctx, Tick{})) return;
    }
  });
  tasks.Go([&events, f, watch_ctx](const base::Context& task_ctx) {
    for (;;) {
      auto next = f->Next(watch_ctx);
      Event e = !next ? Event(Failed{next.error()}) : *next ? Event(Moved{}) : Event(Ended{});
      const bool last = !std::holds_alternative<Moved>(e);
      if (!events.Push(task_ctx, std::move(e)) || last) return;
    }
  });
  base::Result<void> out = base::Ok();
  for (bool done = false; !done;) {
    auto e = events.Pop(watch_ctx);
    if (!e) break;  // the view went away
    if (std::holds_alternative<Tick>(*e)) {
      out = send(false);
      done = !out;
    } else if (std::holds_alternative<Moved>(*e)) {
      moved();
      out = send(true);
      done = !out;
    } else if (std::holds_alternative<Ended>(*e)) {
      done = true;
    } else if (!watch_ctx.Err()) {
      out = base::Fail(Unavailable(std::get<Failed>(*e).Err));
      done = true;
    } else {
      done = true;
    }
  }
  // Ends the host's stream and both tasks before the feed goes.
  cancel();
  tasks.Close();
  return out;
}

base::Result<void> WatchTicks(const base::Context& ctx, Moves& moves, ports::Tickers& tickers, const OnMove& moved,
                              const SendFlag& send) {
  auto ticker = tickers.CreateTicker(std::chrono::seconds(1));
  auto out = Watch(ctx, moves, *ticker, moved, send);
  ticker->Stop();
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::reloads
