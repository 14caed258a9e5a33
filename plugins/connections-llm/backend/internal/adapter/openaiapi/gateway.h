// The plugin's only HTTP client of the OpenAI-compatible model services: one
// connection call and its time limit become one request under the connection's
// base address, and every status, transport error and malformed answer
// becomes a connection failure that tells the host whether to try its next
// row.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/outbound.h"
#include "base/result.h"
#include "base/time.h"
#include "connections-llm/backend/domain/address/address.h"
#include "connections-llm/backend/internal/adapter/openaiapi/transport.h"
#include "connections-llm/backend/usecase/ports/ports.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {

namespace messages = domain::messages;

// (context, operation path as sent, failure kind, HTTP status or 0).
using FailureReporter =
    std::function<void(const base::Context& ctx, std::string_view operation, std::string_view kind, int status)>;

// Largest answer body read.
inline constexpr size_t kMaxBody = size_t{64} << 20;
// Most bytes a streamed chat answer may carry in all, comments and events
// after its text included: far past any turn a model writes.
inline constexpr size_t kMaxChatAnswer = size_t{256} << 20;
// Longest a streamed chat answer may take in all: a service that keeps the
// stream busy without ending its turn is stopped here.
inline constexpr std::chrono::nanoseconds kMaxChatTime = std::chrono::minutes(30);

struct GatewayOptions {
  // Lent; null: the system's resolver.
  base::Resolver* resolver = nullptr;
  PoolOptions pool;
  size_t max_chat_answer = kMaxChatAnswer;
  std::chrono::nanoseconds max_chat_time = kMaxChatTime;
};

class Gateway final : public usecase::ports::Gateway {
 public:
  // clock: lent, turns a Retry-After date into a delay.
  static base::Result<std::unique_ptr<Gateway>> New(base::Clock& clock, GatewayOptions options = {});
  ~Gateway() override;

  // Set before the first call.
  void SetFailureReporter(FailureReporter reporter);
  // Drops the idle connections of both pools.
  void Close();
  // Connections opened so far by the (general, loopback-only) pools.
  std::pair<long, long> Connects() const;

  base::Result<messages::CompleteResult> Complete(const base::Context& ctx, const messages::Call& call,
                                                  std::chrono::nanoseconds limit,
                                                  const messages::CompleteRequest& request) override;
  base::Result<messages::ChatFinish> Chat(const base::Context& ctx, const messages::Call& call,
                                          std::chrono::nanoseconds limit, const messages::ChatRequest& request,
                                          const usecase::ports::FrameFunc& emit) override;
  base::Result<std::vector<std::vector<float>>> Embed(const base::Context& ctx, const messages::Call& call,
                                                      std::chrono::nanoseconds limit,
                                                      const std::vector<std::string>& texts) override;
  base::Result<std::vector<messages::Option>> ListModels(const base::Context& ctx, const messages::Call& call,
                                                         std::chrono::nanoseconds limit,
                                                         const std::vector<std::string>& operations) override;
  base::Result<std::vector<float>> Rerank(const base::Context& ctx, const messages::Call& call,
                                          std::chrono::nanoseconds limit, const std::string& query,
                                          const std::string& instruction,
                                          const std::vector<std::string>& documents) override;

  struct Impl;

 private:
  explicit Gateway(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The failure of an HTTP status outside 200 to 299 (Retry-After read for 429).
base::Error MapStatus(int status, std::string_view retry_after, base::Time now);
// Seconds, or one of the three HTTP date forms; 0 for anything else or a past date.
std::chrono::milliseconds ParseRetryAfter(std::string_view value, base::Time now);
// The request address: the base path without one final "/", then the
// operation path; the operation's query replaces the base's, the fragment goes.
std::string RequestURL(const domain::address::Parsed& base, std::string_view operation);

// "list models: %v\n" on standard error.
void ReportListError(const base::Error& err);
// "connection request log could not be written" on standard error.
void ReportLogError();

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
