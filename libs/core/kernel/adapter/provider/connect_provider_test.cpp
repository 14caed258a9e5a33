/*
 * Checks ConnectProvider against a provider plugin that runs in a child process and is reached
 * over HTTP on the loopback address, and ReadFailure on its own from a table. Child starts the
 * plugin in a chosen mode and learns its port from its standard output; a test then points a
 * provider at that URL. The last test goes a level higher and drives the model call layer through
 * Source, with fakes for the lookups and the clock, to observe retry and cooldown.
 */
#include "core/kernel/adapter/provider/connect_provider.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/port/provider/testing/connection_lookup.h"
#include "core/kernel/usecase/modelcall/calls.h"
#include "platform/process.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::adapter::provider {
namespace {

namespace dc = domain::connection;
namespace mc = domain::modelcall;
namespace v1 = ::quorl::v1;
using std::chrono::seconds;

const base::Context kCtx = base::Context::Background();

// Two rows hold the edge cases: a negative delay of -5 ms reads as no delay at all, and an
// unspecified kind reads as a StopError with reason unavailable, not as a try-next.
TEST(ReadFailureTest, ReasonsAndKinds) {
  const struct {
    v1::FailureKind kind;
    v1::FailureReason reason;
    int64_t retry_ms;
    bool try_next;
    dc::FailureReason want;
    std::chrono::nanoseconds retry;
  } cases[] = {
      {v1::FAILURE_KIND_TRY_NEXT, v1::FAILURE_REASON_REJECTED_KEY, 0, true, dc::FailureReason::kKeyRejected, {}},
      {v1::FAILURE_KIND_TRY_NEXT, v1::FAILURE_REASON_PAYMENT_REQUIRED, 0, true, dc::FailureReason::kPaymentRequired, {}},
      {v1::FAILURE_KIND_TRY_NEXT, v1::FAILURE_REASON_RATE_LIMITED, 1500, true, dc::FailureReason::kRateLimited,
       std::chrono::milliseconds(1500)},
      {v1::FAILURE_KIND_TRY_NEXT, v1::FAILURE_REASON_UNAVAILABLE, -5, true, dc::FailureReason::kUnavailable, {}},
      {v1::FAILURE_KIND_STOP, v1::FAILURE_REASON_INVALID_REQUEST, 0, false, dc::FailureReason::kInvalidRequest, {}},
      {v1::FAILURE_KIND_UNSPECIFIED, v1::FAILURE_REASON_UNSPECIFIED, 0, false, dc::FailureReason::kUnavailable, {}},
  };
  for (const auto& c : cases) {
    v1::ProviderFailure failure;
    failure.set_kind(c.kind);
    failure.set_reason(c.reason);
    failure.set_retry_after_ms(c.retry_ms);
    failure.set_message("not used");
    const base::Error err = ReadFailure(failure);
    if (c.try_next) {
      const auto* next = base::As<dc::TryNextError>(err);
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->Reason, c.want);
      EXPECT_EQ(next->RetryAfter, c.retry);
    } else {
      const auto* stop = base::As<dc::StopError>(err);
      ASSERT_NE(stop, nullptr);
      EXPECT_EQ(stop->Reason, c.want);
    }
  }
}

// The test provider in a child process of its own.
class Child {
 public:
  // The checks are non-fatal because gtest's fatal assertions cannot be used in a constructor.
  // After a failed spawn the URL stays empty and the destructor finds no process to end.
  explicit Child(const std::string& mode) {
    auto spawned = platform::Spawn({.program = QUORL_TEST_PROVIDER, .env = {"QUORL_TEST_PROVIDER=" + mode}});
    EXPECT_TRUE(spawned) << spawned.error().Message();
    if (!spawned) return;
    spawned_ = std::move(*spawned);
    // Read byte by byte up to the line feed. End of output or a failed read counts as 0 and ends
    // the loop too, so a child that dies early does not hang the test here.
    std::string line;
    char c;
    while (spawned_.stdout_reader.Read(&c, 1).value_or(0) == 1 && c != '\n') line += c;
    EXPECT_TRUE(line.starts_with("port=")) << line;
    base_url_ = "http://127.0.0.1:" + line.substr(5);
  }
  // Standard input is closed first because the plugin runs until its read of it ends; waiting
  // before closing would block. Both results are dropped, since in die mode the process may
  // already be gone.
  ~Child() {
    if (!spawned_.process) return;
    (void)spawned_.stdin_writer.Close();
    (void)spawned_.process->Wait(kCtx);
  }
  const std::string& BaseUrl() const { return base_url_; }

 private:
  platform::Spawned spawned_;
  std::string base_url_;
};

// The fields set here come back in the done text that the plugin's frames mode builds, so a change
// here also changes the string expected below. The interactive priority travels as the number 1.
mc::ProviderCall SampleCall() {
  mc::ProviderCall call;
  call.Priority = mc::Priority::kInteractive;
  call.ConnectionID = "c00000001";
  call.Type = "api";
  call.Secrets = std::map<std::string, std::string>{{"apiKey", "sk"}};
  call.Options = std::map<std::string, std::string>{{"model", "m"}};
  return call;
}

TEST(ConnectProviderTest, FramesReachSendInOrder) {
  Child child("frames");
  ConnectProvider provider(shared::protocol::connect::NewCurlClient(), child.BaseUrl());
  std::vector<std::string> frames;
  // Each view is copied into a string because the frames are compared only after the call has
  // returned.
  const auto done = provider.Call(kCtx, "chat", SampleCall(), "hello", [&](std::string_view f) {
    frames.emplace_back(f);
    return base::Result<void>();
  });
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(frames, (std::vector<std::string>{"one", "two", "three"}));
  // The result is the text of the done frame alone; the data frames went to Send.
  EXPECT_EQ(*done, "op=chat conn=c00000001 type=api priority=1 payload=hello secret:apiKey=sk option:model=m");

  // A failing Send ends the call with exactly its error.
  const base::Error mine = base::NewError("the page went away");
  const auto stopped = provider.Call(kCtx, "chat", SampleCall(), "", [&](std::string_view) {
    return base::Result<void>(base::Fail(mine));
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), mine);
}

TEST(ConnectProviderTest, FailureFramesBecomeTheConnectionModelsErrors) {
  Child child("fail");
  ConnectProvider provider(shared::protocol::connect::NewCurlClient(), child.BaseUrl());
  const auto got = provider.Call(kCtx, "chat", SampleCall(), "", [](std::string_view) { return base::Result<void>(); });
  ASSERT_FALSE(got);
  const auto* next = base::As<dc::TryNextError>(got.error());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Reason, dc::FailureReason::kRateLimited);
  // The plugin sends a retry delay of 30000 ms.
  EXPECT_EQ(next->RetryAfter, seconds(30));
}

// Opens one provider over Connect per call, and counts them.
class Source final : public port::provider::ProviderSource {
 public:
  explicit Source(std::string url) : url_(std::move(url)) {}
  // Every lease gets a new provider while the HTTP client is shared, so the count equals the
  // number of times the caller asked for a provider.
  base::Result<port::provider::Lease> OpenProvider(const base::Context&, const std::string&) override {
    ++opened;
    return port::provider::Lease{std::make_shared<ConnectProvider>(http_, url_), {}};
  }
  int opened = 0;

 private:
  std::shared_ptr<shared::protocol::connect::HttpClient> http_ = shared::protocol::connect::NewCurlClient();
  std::string url_;
};

// The plugin exits on the first call without sending a frame, so the second attempt meets a
// process that is gone and fails as well. Both attempts end up as one failure entry, under the
// connection's name "A" and not its ID.
TEST(ConnectProviderTest, AProviderThatDiesBeforeItsFirstFrameIsAskedOnceMoreThenCooled) {
  Child child("die");
  Source source(child.BaseUrl());
  base::testing::FakeClock clock;
  usecase::modelcall::Queues queues(clock);
  dc::Cooldowns cooldowns;
  dc::Resolved a;
  a.ID = "c00000001";
  a.Name = "A";
  a.Revision = 1;
  a.PluginID = "org.example.provider";
  a.Declaration.ID = "api";
  a.Declaration.Operations = {"chat"};
  const port::provider::testing::FakeResolver resolve(
      [&](const std::string&) { return base::Result<dc::Resolved>(a); });
  const port::provider::testing::FakeSecrets secrets([](const base::Context&, const dc::Resolved&) {
    return base::Result<usecase::modelcall::Secrets>(usecase::modelcall::Secrets{});
  });
  // This one row is the whole candidate list, so when its connection fails nothing else is left to
  // try and the call ends in AllFailedError.
  const port::provider::testing::FakeRows rows([](const std::string&, const std::string&) {
    return base::Result<std::vector<dc::Row>>(std::vector<dc::Row>{{"c00000001", {}, false}});
  });
  usecase::modelcall::Calls calls({
      .resolve = &resolve,
      .read_secrets = &secrets,
      .rows = &rows,
      .source = &source,
      .clock = &clock,
      .queues = &queues,
      .cooldown = &cooldowns,
  });
  const mc::Send ignore = [](std::string_view) { return base::Result<void>(); };
  const auto got = calls.Call(kCtx, "app", {.Operation = "chat"}, ignore);
  ASSERT_FALSE(got);
  const auto* all = base::As<dc::AllFailedError>(got.error());
  ASSERT_NE(all, nullptr) << got.error().Message();
  EXPECT_EQ(all->Failures, (std::vector<dc::Failure>{{"A", "unavailable", dc::FailureReason::kUnavailable}}));
  EXPECT_EQ(source.opened, 2);
  // The two steps pin the cooldown to 60 s: after 59 s the connection is still held back, one
  // second later it is free. ID and revision must be those resolved above.
  clock.Advance(seconds(59));
  EXPECT_TRUE(cooldowns.Get("c00000001", 1, clock.Now()).second);
  clock.Advance(seconds(1));
  EXPECT_FALSE(cooldowns.Get("c00000001", 1, clock.Now()).second);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::provider
