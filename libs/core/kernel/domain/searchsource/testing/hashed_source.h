// A search source for tests: a hashed bag of words. Each text is lower-cased
// and split at white space; each word's SHA-256 picks a dimension (modulo the
// width) and a sign, and the counts are normalised to unit length. Equal
// texts give equal vectors and texts sharing words point alike, with no model
// anywhere. Width 0 makes the null source that stands for "no embedding
// plugin".
//
// Faults can be injected (a failure on the n-th call, a wrong number of
// vectors, a wrong width, NaN components, a gate that holds calls until it is
// opened, a fixed delay), and every call is recorded: how many, the highest
// number running at once, and the texts asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchsource/searchsource.h"

namespace quorl::core::kernel::domain::searchsource::testing {

// The vector of one text, of the given width (at least 1), unit length
// unless the text has no words.
std::vector<float> HashedVector(std::string_view text, int64_t width);

// A description of the hashed source: "hashed" at the width, recipe
// "hashed-<width>", concurrency 3.
Description HashedDescription(int64_t width);

class HashedSource : public Source {
 public:
  explicit HashedSource(int64_t width = 64) : HashedSource(HashedDescription(width)) {}
  explicit HashedSource(Description description) : description_(std::move(description)) {}

  Description Describe() const override;
  base::Result<Vectors> IndexTexts(const base::Context& ctx, const Place& place,
                                   const std::vector<Text>& texts) override;
  base::Result<Vectors> EmbedQueries(const base::Context& ctx, const std::vector<std::string>& texts) override;

  // Replaces the description and calls every listener, one after another.
  void SetDescription(Description description);
  void OnDescriptionChange(std::function<void()> listener);
  // Called after each call's answer is made and before it is given; lets a
  // test change the description in the middle of a call.
  void OnAnswer(std::function<void()> hook);

  // Faults. Calls are counted from 1 over both kinds of call.
  void FailOnCall(int64_t call, base::Error err);
  void FailEveryCall(base::Error err);
  // Answers this many vectors fewer (negative: more) than texts asked.
  void AnswerCountOff(int64_t off);
  // Answers vectors of this width instead of the described one.
  void AnswerWidth(int64_t width);
  // Puts NaN in the first component of every vector.
  void AnswerNaN(bool on);
  // While closed, every call waits for Open (or its context's end, unless
  // answering after cancellation is on).
  void CloseGate();
  void OpenGate();
  // A call that finds its context ended still answers.
  void AnswerAfterCancel(bool on);
  void Delay(std::chrono::nanoseconds delay);

  // Records.
  int64_t Calls() const;
  int64_t MaxConcurrent() const;
  // Calls now waiting at the gate.
  int64_t Waiting() const;
  // Every text asked, in the order the calls began.
  std::vector<std::string> Asked() const;
  std::vector<Place> Places() const;

 private:
  base::Result<Vectors> Answer(const base::Context& ctx, const std::vector<std::string>& texts,
                               const Place* place);

  mutable std::mutex mu_;
  std::condition_variable gate_cv_;
  Description description_;
  std::vector<std::function<void()>> listeners_;
  std::mutex announce_mu_;
  std::function<void()> on_answer_;
  int64_t fail_call_ = 0;
  base::Error fail_err_;
  base::Error fail_every_;
  int64_t count_off_ = 0;
  int64_t width_ = 0;  // 0: the described one
  bool nan_ = false;
  bool gate_closed_ = false;
  bool after_cancel_ = false;
  std::chrono::nanoseconds delay_{0};

  int64_t calls_ = 0;
  int64_t running_ = 0;
  int64_t max_running_ = 0;
  int64_t waiting_ = 0;
  std::vector<std::string> asked_;
  std::vector<Place> places_;
};

}  // namespace quorl::core::kernel::domain::searchsource::testing
