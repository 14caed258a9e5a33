/*
 * Makes repeatable vectors from hashed words and serves them through a source whose faults a test
 * can switch on. IndexTexts and EmbedQueries both go through Answer, which records the call, waits
 * at the gate, sleeps, checks for failures, builds the vectors and runs the hook, in that order.
 * One mutex guards the settings and records; Answer gives it up while it waits, sleeps or runs the
 * hook, so calls can overlap and a test can change settings in the middle of one.
 */
#include "core/kernel/domain/searchsource/testing/hashed_source.h"

#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/hash.h"
#include "base/scope_exit.h"
#include "base/unicode.h"

namespace quorl::core::kernel::domain::searchsource::testing {

namespace {

// Case is folded before hashing, so "Fox" and "fox" land on the same dimension with the same sign.
// A repeated word adds up.
void AddWord(std::string_view word, std::vector<double>& sums) {
  const auto digest = base::Sha256Raw(base::FoldCase(word));
  uint64_t pick = 0;
  // The first eight digest bytes, most significant first, form the number, so the pick does not
  // depend on the machine's byte order. The sign comes from the ninth byte and is thus independent
  // of the dimension.
  for (int i = 0; i < 8; ++i) pick = (pick << 8) | digest[i];
  const size_t dim = static_cast<size_t>(pick % sums.size());
  sums[dim] += (digest[8] & 1) ? -1.0 : 1.0;
}

}  // namespace

std::vector<float> HashedVector(std::string_view text, int64_t width) {
  // A width below 1 becomes 1, which keeps the modulo in AddWord from dividing by zero.
  std::vector<double> sums(static_cast<size_t>(width < 1 ? 1 : width), 0.0);
  size_t word_start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, i);
    // Bytes that do not decode count as part of a word, so broken text still gets a vector.
    const bool space = r.valid && base::IsSpace(r.rune);
    if (space && word_start != std::string_view::npos) {
      AddWord(text.substr(word_start, i - word_start), sums);
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += r.size;
  }
  // The last word has no white space after it to end it in the loop.
  if (word_start != std::string_view::npos) AddWord(text.substr(word_start), sums);
  double norm = 0;
  for (double s : sums) norm += s * s;
  norm = std::sqrt(norm);
  std::vector<float> out(sums.size(), 0.0f);
  // The sums are all 0 when there are no words, or when words on a shared dimension cancel by
  // sign. Dividing would then give NaN.
  if (norm == 0) return out;
  for (size_t i = 0; i < sums.size(); ++i) out[i] = static_cast<float>(sums[i] / norm);
  return out;
}

Description HashedDescription(int64_t width) {
  Description d;
  d.Name = "hashed";
  d.SourceRecipe = base::Sprintf("hashed-%d", width);
  d.Width = width;
  d.ChunkTokens = 512;
  d.Concurrency = 3;
  return d;
}

Description HashedSource::Describe() const {
  std::lock_guard lock(mu_);
  return description_;
}

base::Result<Vectors> HashedSource::IndexTexts(const base::Context& ctx, const Place& place,
                                               const std::vector<Text>& texts) {
  // Returns before Answer, so an empty request is neither counted nor recorded and cannot use up
  // the call chosen in FailOnCall.
  if (texts.empty()) return Vectors{};
  std::vector<std::string> plain;
  plain.reserve(texts.size());
  for (const Text& t : texts) plain.push_back(t.Text);
  return Answer(ctx, plain, &place);
}

base::Result<Vectors> HashedSource::EmbedQueries(const base::Context& ctx, const std::vector<std::string>& texts) {
  if (texts.empty()) return Vectors{};
  return Answer(ctx, texts, nullptr);
}

base::Result<Vectors> HashedSource::Answer(const base::Context& ctx, const std::vector<std::string>& texts,
                                           const Place* place) {
  std::unique_lock lock(mu_);
  // Kept in a local because calls_ may grow while the lock is given up below; the check against
  // fail_call_ needs this call's own number.
  const int64_t call = ++calls_;
  asked_.insert(asked_.end(), texts.begin(), texts.end());
  if (place) places_.push_back(*place);
  ++running_;
  if (running_ > max_running_) max_running_ = running_;
  base::ScopeExit leave([this] { --running_; });  // runs with mu_ held: every return below holds the lock

  // A waiting call already counts as running, so MaxConcurrent includes it. With after_cancel_
  // set, only OpenGate ends the wait.
  if (gate_closed_) {
    ++waiting_;
    while (gate_closed_ && (after_cancel_ || !ctx.Done())) {
      // Wakes on Open; polls for the context's end.
      gate_cv_.wait_for(lock, std::chrono::milliseconds(2));
    }
    --waiting_;
  }
  if (delay_.count() > 0) {
    // Copied while the lock is held, since Delay may change the field during the sleep. Sleeping
    // unlocked lets other calls begin.
    const auto delay = delay_;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
  }
  // A cancelled context wins over injected failures, and a failure of every call wins over one for
  // a single call.
  if (ctx.Done() && !after_cancel_) return base::Fail(ctx.Err());
  if (fail_every_) return base::Fail(fail_every_);
  if (fail_call_ == call) return base::Fail(fail_err_);

  const int64_t width = width_ > 0 ? width_ : description_.Width;
  if (width <= 0) return base::Fail(base::NewError("the null source makes no vectors"));
  // Three texts with an offset of 1 give two vectors, with -2 five; the modulo below then starts
  // again at the first text. An offset above the number of texts gives none.
  int64_t count = static_cast<int64_t>(texts.size()) - count_off_;
  if (count < 0) count = 0;
  Vectors out;
  out.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    out.push_back(HashedVector(texts[static_cast<size_t>(i) % texts.size()], width));
    if (nan_ && !out.back().empty()) out.back()[0] = std::numeric_limits<float>::quiet_NaN();
  }
  // Copied and run without the lock so that the hook may call SetDescription, which takes mu_. The
  // vectors are already built and keep the width read before.
  std::function<void()> hook = on_answer_;
  if (hook) {
    lock.unlock();
    hook();
    lock.lock();
  }
  return out;
}

void HashedSource::SetDescription(Description description) {
  // Held until the last listener returns, so two changes cannot mix their announcements. A
  // listener may call Describe, as mu_ is free by then, but must not call SetDescription, which
  // would wait for this same mutex.
  std::lock_guard announce(announce_mu_);
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mu_);
    description_ = std::move(description);
    listeners = listeners_;
  }
  for (const auto& l : listeners) l();
}

void HashedSource::OnDescriptionChange(std::function<void()> listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

void HashedSource::OnAnswer(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  on_answer_ = std::move(hook);
}

void HashedSource::FailOnCall(int64_t call, base::Error err) {
  // Holds one call number at a time: a second FailOnCall replaces the first. Calls count from 1,
  // so the initial 0 matches none.
  std::lock_guard lock(mu_);
  fail_call_ = call;
  fail_err_ = std::move(err);
}

void HashedSource::FailEveryCall(base::Error err) {
  std::lock_guard lock(mu_);
  fail_every_ = std::move(err);
}

void HashedSource::AnswerCountOff(int64_t off) {
  std::lock_guard lock(mu_);
  count_off_ = off;
}

void HashedSource::AnswerWidth(int64_t width) {
  std::lock_guard lock(mu_);
  width_ = width;
}

void HashedSource::AnswerNaN(bool on) {
  std::lock_guard lock(mu_);
  nan_ = on;
}

void HashedSource::CloseGate() {
  std::lock_guard lock(mu_);
  gate_closed_ = true;
}

void HashedSource::OpenGate() {
  {
    std::lock_guard lock(mu_);
    gate_closed_ = false;
  }
  gate_cv_.notify_all();
}

void HashedSource::AnswerAfterCancel(bool on) {
  std::lock_guard lock(mu_);
  after_cancel_ = on;
}

void HashedSource::Delay(std::chrono::nanoseconds delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}

int64_t HashedSource::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

int64_t HashedSource::MaxConcurrent() const {
  std::lock_guard lock(mu_);
  return max_running_;
}

int64_t HashedSource::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

std::vector<std::string> HashedSource::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

std::vector<Place> HashedSource::Places() const {
  std::lock_guard lock(mu_);
  return places_;
}

}  // namespace quorl::core::kernel::domain::searchsource::testing
