// The reload stream of the view: false at once and on every tick, true after
// each move the host reports (after the move action ran), until the view goes
// away, a send fails or the host ends its move stream.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/ports/ports.h"

namespace quorl::plugins::views_flashcards_studio::usecase::reloads {

// "the host's move stream is unavailable"; the failure of a watch that could
// not follow the moves carries the host's text and is this condition.
const base::Error& ErrUnavailable();

// One subscription to the host's moves.
class MoveFeed {
 public:
  virtual ~MoveFeed() = default;
  // true for a move, false once the host ended the stream cleanly; an error
  // when the stream failed or ctx ended.
  virtual base::Result<bool> Next(const base::Context& ctx) = 0;
};

class Moves {
 public:
  virtual ~Moves() = default;
  virtual base::Result<std::unique_ptr<MoveFeed>> Subscribe(const base::Context& ctx) = 0;
};

using SendFlag = std::function<base::Result<void>(bool reload)>;
using OnMove = std::function<void()>;

// The watch over a ticker of one second from tickers.
base::Result<void> WatchTicks(const base::Context& ctx, Moves& moves, ports::Tickers& tickers, const OnMove& moved,
                              const SendFlag& send);
// The watch over a given ticker, which it does not stop.
base::Result<void> Watch(const base::Context& ctx, Moves& moves, ports::Ticker& ticks, const OnMove& moved,
                         const SendFlag& send);

}  // namespace quorl::plugins::views_flashcards_studio::usecase::reloads
