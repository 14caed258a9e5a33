// A gateway for use-case tests: records each call's operation and time
// limit, answers from what the test set, and can hold listings until
// released.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/signal.h"
#include "connections-llm/backend/usecase/ports/ports.h"

namespace quorl::plugins::connections_llm::backend::usecase::ports::testing {

// Each operation first goes through Record, which notes the call and may fail it, and then builds
// its answer. Listings are also counted, can be held, and have an answer and an error of their
// own. The mutex guards the record, the answer and both errors, because a test may read or change
// them while other threads are listing.
class FakeGateway final : public Gateway {
 public:
  struct Seen {
    std::string operation;
    std::chrono::nanoseconds limit{0};
    friend bool operator==(const Seen&, const Seen&) = default;
  };

  base::Result<messages::CompleteResult> Complete(const base::Context&, const messages::Call&,
                                                  std::chrono::nanoseconds limit,
                                                  const messages::CompleteRequest&) override {
    QUORL_RETURN_IF_ERROR(Record("complete", limit));
    return messages::CompleteResult{"done"};
  }
  base::Result<messages::ChatFinish> Chat(const base::Context&, const messages::Call&,
                                          std::chrono::nanoseconds limit, const messages::ChatRequest&,
                                          const FrameFunc&) override {
    QUORL_RETURN_IF_ERROR(Record("chat", limit));
    return messages::ChatFinish{messages::FinishReason::kStop};
  }
  base::Result<std::vector<std::vector<float>>> Embed(const base::Context&, const messages::Call&,
                                                      std::chrono::nanoseconds limit,
                                                      const std::vector<std::string>& texts) override {
    QUORL_RETURN_IF_ERROR(Record("embed", limit));
    // One vector per text, each with width entries, so by default a single text gives one vector
    // of 3 floats.
    return std::vector<std::vector<float>>(texts.size(), std::vector<float>(width, 0.5f));
  }
  base::Result<std::vector<float>> Rerank(const base::Context&, const messages::Call&,
                                          std::chrono::nanoseconds limit, const std::string&, const std::string&,
                                          const std::vector<std::string>& documents) override {
    QUORL_RETURN_IF_ERROR(Record("rerank", limit));
    return std::vector<float>(documents.size(), 1.0f);
  }
  base::Result<std::vector<messages::Option>> ListModels(const base::Context& ctx, const messages::Call&,
                                                         std::chrono::nanoseconds limit,
                                                         const std::vector<std::string>&) override {
    // Counted before the hold, so a test can wait for the count to know that a listing has begun
    // and is being held.
    ++calls;
    QUORL_RETURN_IF_ERROR(Record("list", limit));
    // The wait comes before the lock is taken. Holding the mutex here would block Answer, FailWith
    // and Calls until the release.
    if (hold) QUORL_RETURN_IF_ERROR(release.Wait(ctx));
    std::lock_guard lock(mu);
    if (list_error) return base::Fail(list_error);
    return answer;
  }

  // Sets the outcome of later listings. Leaving out the error clears an earlier one, and a set
  // error wins over the list.
  void Answer(std::vector<messages::Option> a, base::Error e = {}) {
    std::lock_guard lock(mu);
    answer = std::move(a);
    list_error = e;
  }
  // Fails every operation, listings included, until it is called with an empty error. It is
  // checked before the error set by Answer.
  void FailWith(base::Error e) {
    std::lock_guard lock(mu);
    error = e;
  }
  // Returns a copy made under the lock, so the caller can compare it while other calls are still
  // being recorded.
  std::vector<Seen> Calls() {
    std::lock_guard lock(mu);
    return seen;
  }

  // Counts listings only, while seen holds the calls of all operations. It is atomic so that a
  // test can poll it without the mutex.
  std::atomic<int> calls{0};
  std::atomic<bool> hold{false};
  base::Signal release;
  size_t width = 3;
  std::mutex mu;
  std::vector<messages::Option> answer;
  base::Error list_error;
  base::Error error;
  std::vector<Seen> seen;

 private:
  base::Result<void> Record(std::string operation, std::chrono::nanoseconds limit) {
    std::lock_guard lock(mu);
    // Recorded before the error is checked, so failed calls show up in Calls with their limits
    // too.
    seen.push_back({std::move(operation), limit});
    if (error) return base::Fail(error);
    return base::Ok();
  }
};

}  // namespace quorl::plugins::connections_llm::backend::usecase::ports::testing
