/*
 * Tests ModelLoader through a harness whose open callback can be held at a signal or made to fail.
 * The tests run Get on other threads, wait until the open counter shows that an open is in flight,
 * and then cancel, reset or release it. Counters of opens, closes and hook calls show which
 * embedder was kept and which was retired. Each embedder carries the number of its request, so a
 * test can tell the old one from its replacement.
 */
#include "loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/signal.h"
#include "base/testing/eventually.h"

namespace quorl::plugins::engines_embeddings::backend::usecase::serving {
namespace {

using base::testing::Eventually;

// Embeds each text as a one-element vector holding the id, and counts closes in a counter owned by
// the harness. Embed keeps working after Close, so a test can probe an embedder that was replaced.
class FakeEmbedder final : public ports::Embedder {
 public:
  explicit FakeEmbedder(int id, std::atomic<int>* closed) : id(id), closed_(closed) {}
  base::Result<ports::Vectors> Embed(const base::Context&, const std::vector<std::string>& texts) override {
    return ports::Vectors(texts.size(), ports::Vector{float(id)});
  }
  int64_t Concurrency() const override { return 2; }
  base::Result<void> Close() override {
    closed_->fetch_add(1);
    return {};
  }
  const int id;

 private:
  std::atomic<int>* closed_;
};

// Opens on request number n; each open waits for `release` when gated.
struct Harness {
  std::mutex mu;
  std::atomic<int> opens{0}, closed{0};
  std::atomic<bool> fail{false};
  base::Signal release;
  bool gated = false;
  std::vector<int> requests;  // what each open was asked for
  std::atomic<int> opened_hook{0};
  int next_request = 1;
  std::mutex log_mu;

  // Declared after the state its callbacks use: members are destroyed in reverse order, so the
  // loader waits for its tasks while the counters and mutexes still exist.
  ModelLoader<int> loader{
      mu,
      {.open = [this](const base::Context& ctx, const int& request) -> base::Result<std::unique_ptr<ports::Embedder>> {
         opens.fetch_add(1);
         {
           std::lock_guard l(log_mu);
           requests.push_back(request);
         }
         // Waits on a background context and not on ctx, so a cancelled open still runs to
         // success. The reset test needs exactly that late result.
         if (gated) (void)release.Wait(base::Context::Background());
         (void)ctx;
         if (fail) return base::Fail(base::NewError("no such graph"));
         return std::make_unique<FakeEmbedder>(request, &closed);
       },
       .report = {},
       .opened = [this](ports::Embedder&) { opened_hook.fetch_add(1); }}};
  // The number is read when an open begins, under mu, and not when Start is called. Tests that
  // change next_request while a call may be running therefore hold mu.
  std::function<int()> Start() {
    return [this] { return next_request; };
  }
};

TEST(ModelLoaderTest, ConcurrentCallersShareOneOpen) {
  Harness h;
  h.gated = true;
  std::vector<std::future<base::Result<std::shared_ptr<ports::Embedder>>>> calls;
  for (int i = 0; i < 5; ++i) {
    calls.push_back(
        std::async(std::launch::async, [&] { return h.loader.Get(base::Context::Background(), h.Start()); }));
  }
  // This only shows that the first open has begun; the count after all five calls return shows
  // that no second one followed.
  ASSERT_TRUE(Eventually([&] { return h.opens.load() == 1; }));
  h.release.Fire();
  std::shared_ptr<ports::Embedder> first;
  for (auto& c : calls) {
    auto got = c.get();
    ASSERT_TRUE(got) << got.error().Message();
    if (!first) first = *got;
    EXPECT_EQ(got->get(), first.get());
  }
  EXPECT_EQ(h.opens.load(), 1);
  EXPECT_EQ(h.opened_hook.load(), 1);
}

TEST(ModelLoaderTest, ACallerWhoGivesUpLeavesTheOpenForTheNext) {
  Harness h;
  h.gated = true;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto call = std::async(std::launch::async, [&, ctx = ctx] { return h.loader.Get(ctx, h.Start()); });
  ASSERT_TRUE(Eventually([&] { return h.opens.load() == 1; }));
  cancel();
  auto gave_up = call.get();
  ASSERT_FALSE(gave_up);
  // The caller gets its own cancellation, not a failure of the open, which is still held at the
  // gate.
  EXPECT_EQ(gave_up.error(), base::ErrCanceled());
  h.release.Fire();
  auto next = h.loader.Get(base::Context::Background(), h.Start());
  ASSERT_TRUE(next);
  EXPECT_EQ(h.opens.load(), 1);
}

// The waiter joined the open for request 1. The reset retires it, Get sees ErrModelChanged and
// loops, and the second open asks for 2, all within one call.
TEST(ModelLoaderTest, AResetDuringTheOpenMakesTheWaitersOpenAnew) {
  Harness h;
  h.gated = true;
  auto call = std::async(std::launch::async, [&] { return h.loader.Get(base::Context::Background(), h.Start()); });
  ASSERT_TRUE(Eventually([&] { return h.opens.load() == 1; }));
  {
    std::lock_guard l(h.mu);
    h.next_request = 2;
    h.loader.ResetLocked();
  }
  h.release.Fire();
  auto got = call.get();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(static_cast<FakeEmbedder*>(got->get())->id, 2);
  EXPECT_THAT(h.requests, ::testing::ElementsAre(1, 2));
  // The retired open still succeeded: its embedder is closed, not kept.
  ASSERT_TRUE(Eventually([&] { return h.closed.load() == 1; }));
  // One hook call for two successful opens: the retired embedder never reaches the opened
  // callback.
  EXPECT_EQ(h.opened_hook.load(), 1);
}

TEST(ModelLoaderTest, AResetWhileOpenClosesTheOldInTheBackground) {
  Harness h;
  auto first = h.loader.Get(base::Context::Background(), h.Start());
  ASSERT_TRUE(first);
  {
    std::lock_guard l(h.mu);
    h.next_request = 2;
    h.loader.ResetLocked();
  }
  auto second = h.loader.Get(base::Context::Background(), h.Start());
  ASSERT_TRUE(second);
  EXPECT_EQ(static_cast<FakeEmbedder*>(second->get())->id, 2);
  // Get does not wait for the old embedder to close, so the count may still be 0 when the second
  // one arrives.
  ASSERT_TRUE(Eventually([&] { return h.closed.load() == 1; }));
  // The caller still holding the old one can use it: it is not freed.
  auto still = (*first)->Embed(base::Context::Background(), {"x"});
  EXPECT_TRUE(still);
}

TEST(ModelLoaderTest, FailuresAreWrappedAndNotRemembered) {
  Harness h;
  h.fail = true;
  for (int i = 0; i < 2; ++i) {
    auto got = h.loader.Get(base::Context::Background(), h.Start());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "opening onnx embedding engine: no such graph");
  }
  // Two calls made two opens, so the first failure was not served again from memory.
  EXPECT_EQ(h.opens.load(), 2);
}

TEST(ModelLoaderTest, CloseClosesTheOpenEmbedder) {
  Harness h;
  // Closing with nothing open succeeds and leaves the closed count at 0.
  EXPECT_TRUE(h.loader.Close());
  ASSERT_TRUE(h.loader.Get(base::Context::Background(), h.Start()));
  EXPECT_TRUE(h.loader.Close());
  // Checked without waiting, because Close closes the embedder on the calling thread, unlike a
  // reset.
  EXPECT_EQ(h.closed.load(), 1);
  // Empty again: the next Get opens anew.
  ASSERT_TRUE(h.loader.Get(base::Context::Background(), h.Start()));
  EXPECT_EQ(h.opens.load(), 2);
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::usecase::serving
