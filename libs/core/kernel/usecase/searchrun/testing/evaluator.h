// A scripted query evaluator for the tests of the kept search runs.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/format.h"
#include "base/wait.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/query_road.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::searchrun::testing {

using domain::searchquery::Request;
using domain::searchquery::SearchResults;
using shared::note::domain::Vault;

// n results "n00.md", "n01.md" … with one warning.
inline SearchResults Numbered(int n) {
  SearchResults results;
  results.Warnings = {"a warning"};
  for (int i = 0; i < n; ++i) {
    results.Results.emplace_back().Document.Path = base::Sprintf("n%02d.md", i);
  }
  return results;
}

// The query evaluator, told per query text how to answer.
class Evaluator {
 public:
  struct Answer {
    int results = 0;  // this many, at most the request's limit
    bool hold = false;  // waits until released or cancelled
    int partial = -1;  // reports this many partial results first
    base::Error fail;
  };

  void Set(const std::string& query, Answer answer) {
    std::lock_guard lock(state_->mu);
    state_->answers[query] = std::move(answer);
  }
  void Release(const std::string& query) {
    std::lock_guard lock(state_->mu);
    state_->released.insert(query);
    state_->cv.notify_all();
  }
  int Calls(const std::string& query) const {
    std::lock_guard lock(state_->mu);
    return state_->calls.contains(query) ? state_->calls.at(query) : 0;
  }
  int Canceled(const std::string& query) const {
    std::lock_guard lock(state_->mu);
    return state_->canceled.contains(query) ? state_->canceled.at(query) : 0;
  }
  std::optional<Request> Last() const {
    std::lock_guard lock(state_->mu);
    return state_->last;
  }
  std::optional<base::Context> LastContext() const {
    std::lock_guard lock(state_->mu);
    return state_->last_ctx;
  }

  // The evaluator as the runs hold it; it shares the script, and lives on
  // with a run that outlasts the test's evaluator.
  std::shared_ptr<const port::search::QuerySearch> Bind() const { return std::make_shared<const Bound>(state_); }

 private:
  struct State;

  class Bound final : public port::search::QuerySearch {
   public:
    explicit Bound(std::shared_ptr<State> state) : state_(std::move(state)) {}
    base::Result<SearchResults> Execute(const base::Context& ctx, const Vault&, const Request& request) const override {
      const std::shared_ptr<State>& state = state_;
      std::unique_lock lock(state->mu);
      ++state->calls[request.Text];
      state->last = request;
      state->last.value().ReportPartial = nullptr;
      state->last_ctx = ctx;
      const Answer answer = state->answers[request.Text];
      if (answer.partial >= 0) {
        lock.unlock();
        request.ReportPartial(Numbered(answer.partial));
        lock.lock();
      }
      if (answer.hold) {
        if (!base::WaitUntil(ctx, lock, state->cv, state, [&] { return state->released.contains(request.Text); })) {
          ++state->canceled[request.Text];
          return base::Fail(ctx.Err());
        }
      }
      if (answer.fail) return base::Fail(answer.fail);
      return Numbered(std::min(answer.results, request.Limit));
    }

   private:
    std::shared_ptr<State> state_;
  };

  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, Answer> answers;
    std::set<std::string> released;
    std::map<std::string, int> calls;
    std::map<std::string, int> canceled;
    std::optional<Request> last;
    std::optional<base::Context> last_ctx;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorl::core::kernel::usecase::searchrun::testing
