// Reading a streamed chat answer: server-sent events whose chunks carry text
// deltas, tool-call fragments and the finish reason, or one whole JSON
// answer from a service that ignored "stream". The silence limit bounds the
// wait for the first byte and then every wait for the next data: comments,
// other fields and blank lines are not data, so a service that only sends
// "keep-alive" comments is silent. The whole answer is bounded in time and
// in bytes besides, so that a service that keeps sending without ending its
// turn cannot hold a chat forever.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "connections-llm/backend/domain/messages/messages.h"
#include "connections-llm/backend/internal/adapter/openaiapi/transport.h"
#include "connections-llm/backend/usecase/ports/ports.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {

// Largest line, event and tool-call arguments the reader gathers.
inline constexpr size_t kMaxStreamPiece = size_t{64} << 20;

// "the service stayed silent", "the stream ended before the turn did",
// "the answer passed its size limit before the turn ended", "the answer
// passed its time limit before the turn ended".
const base::Error& ErrSilent();
const base::Error& ErrEndedEarly();
const base::Error& ErrAnswerTooLong();
const base::Error& ErrAnswerTookTooLong();

struct StreamBounds {
  // Longest wait for the first byte, and then for the next data line.
  std::chrono::nanoseconds silence{};
  // Most bytes read in all, whatever they hold.
  size_t max_bytes = 0;
  // Longest the whole answer may take, from the first wait on.
  std::chrono::nanoseconds max_time{};
};

// Appends what has arrived to out, waiting at most until the deadline
// (ErrTimeLimit past it); kEnd at the end of the body.
using ReadFunc = std::function<base::Result<Got>(Deadline deadline, std::string& out)>;

// Errors: the frame callback's (IsSendError), a failure the stream carried or
// a bound it broke (IsStreamError, wrapping a connection failure; more than
// max_bytes read in all is ErrAnswerTooLong, an answer still going at
// max_time ErrAnswerTookTooLong), the context's, or a reading error
// (silence, an early end, a bad chunk).
base::Result<domain::messages::ChatFinish> ReadChatStream(const base::Context& ctx, const ReadFunc& read,
                                                          const StreamBounds& bounds,
                                                          const usecase::ports::FrameFunc& emit);

bool IsSendError(const base::Error& err);
bool IsStreamError(const base::Error& err);
// The error inside a send or stream wrapper.
base::Error Unwrapped(const base::Error& err);

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
