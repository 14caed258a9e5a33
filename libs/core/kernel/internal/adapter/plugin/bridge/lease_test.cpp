/*
 * Checks the lease templates against an in-memory activator that writes activations and releases
 * into one list of strings. Comparing that list with the expected one tests the number, order,
 * token and purpose of the calls at once. The client is a fake that keeps the URL it was built
 * with, so no plugin runs and no request is sent.
 */
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::internal::adapter::plugin::bridge {
namespace {

using domain::plugin::ErrUnavailable;
using domain::plugin::UnavailableError;
using domain::plugin::UnavailableReason;

struct FakeClient {
  std::string url;
};

// Matches the shape of a generated client constructor but drops the HTTP client and the options,
// which leaves the base URL as the one thing a test can check.
NewClientFunc<FakeClient> NewFake() {
  return [](std::shared_ptr<transport::HttpClient>, std::string url, std::vector<shared::protocol::connect::Option>) {
    return std::make_shared<FakeClient>(FakeClient{std::move(url)});
  };
}

// Both kinds of activation return the same endpoint, so the wording of the entries is what tells a
// question's lease from an ordinary one.
class RecordingActivator final : public Activator {
 public:
  base::Result<Endpoint> EnsureActive(const base::Context&, const std::string& id, const Holder& holder) override {
    calls.push_back("use " + id + " " + holder.Why);
    // The entry is written before the failure, so a refused opening still shows up as a "use"
    // without a "release".
    if (fail) return base::Fail(fail);
    return Endpoint{"127.0.0.1", 5123, "tok"};
  }
  base::Result<Endpoint> EnsureActiveForQuestion(const base::Context&, const std::string& id,
                                                 const Holder& holder) override {
    calls.push_back("question " + id + " " + holder.Why);
    if (fail) return base::Fail(fail);
    return Endpoint{"127.0.0.1", 5123, "tok"};
  }
  void Release(const std::string& id, std::string_view token, const Holder& holder) override {
    calls.push_back("release " + id + " " + std::string(token) + " " + holder.Why);
  }
  void ReleaseQuestion(const std::string& id, std::string_view token, const Holder& holder) override {
    calls.push_back("release question " + id + " " + std::string(token) + " " + holder.Why);
  }
  // When set, both activations fail with this error. Empty means success.
  base::Error fail;
  std::vector<std::string> calls;
};

TEST(LeaseTest, AHoldIsGivenBackOnceWithTheTokenOfItsOpening) {
  RecordingActivator host;
  {
    auto opened = Open<FakeClient>(base::Context::Background(), &host, "t.p", "list tools", NewFake());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->client->url, "http://127.0.0.1:5123");
    base::Hold moved = std::move(opened->hold);
    // The moved-from hold is no longer held, so the end of the scope releases nothing through
    // opened.
    EXPECT_FALSE(opened->hold.IsHeld());
    moved.Release();
    // The second release does nothing, and the expected list has a single entry for both.
    moved.Release();
  }
  // The second half goes through Service and the question path, and leaves the release to the
  // destructor.
  Service<FakeClient> service{&host, "t.p", NewFake()};
  {
    auto asked = service.OpenForQuestion(base::Context::Background(), "describe search source");
    ASSERT_TRUE(asked.has_value());
  }  // given back by its destructor
  EXPECT_EQ(host.calls, (std::vector<std::string>{"use t.p list tools", "release t.p tok list tools",
                                                  "question t.p describe search source",
                                                  "release question t.p tok describe search source"}));
}

// The caller's ways out of a call through an opened service: each gives the
// hold back exactly once, a failed opening gives back nothing.
TEST(LeaseTest, EveryWayOutGivesTheHoldBackOnce) {
  enum class Way { kSuccess, kError, kCancel, kFailedOpen };
  struct Case {
    Way way;
    std::vector<std::string> calls;
  } cases[] = {
      {Way::kSuccess, {"use t.p call", "called", "release t.p tok call"}},
      {Way::kError, {"use t.p call", "release t.p tok call"}},
      {Way::kCancel, {"use t.p call", "release t.p tok call"}},
      {Way::kFailedOpen, {"use t.p call"}},
  };
  for (const auto& c : cases) {
    RecordingActivator host;
    if (c.way == Way::kFailedOpen) host.fail = base::ErrCanceled();
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // The opened lease is local to this lambda, so its destructor has run by the time call returns
    // and the release is already in the list that is compared below. On a failed opening the macro
    // returns before there is a lease.
    auto call = [&, ctx = ctx, cancel = cancel]() -> base::Result<void> {
      QUORL_ASSIGN_OR_RETURN(auto opened, Open<FakeClient>(ctx, &host, "t.p", "call", NewFake()));
      if (c.way == Way::kError) return base::Fail(base::NewError("the call failed"));
      // "called" is missing from the cancelled case because the lambda leaves first. The release
      // is still expected, although the context has ended by then.
      if (c.way == Way::kCancel) {
        cancel();
        return base::Fail(ctx.Err());
      }
      host.calls.push_back("called");
      return base::Ok();
    };
    (void)call();
    EXPECT_EQ(host.calls, c.calls) << static_cast<int>(c.way);
  }
}

// The context's "search" takes the place of "search by meaning" in the activation and in the
// release alike. If only one of them changed, the host would be given back a holder it never saw.
TEST(LeaseTest, APurposeInTheContextReplacesTheBridges) {
  RecordingActivator host;
  auto ctx = domain::plugin::WithPurpose(base::Context::Background(), "search");
  auto opened = Open<FakeClient>(ctx, &host, "t.p", "search by meaning", NewFake());
  ASSERT_TRUE(opened.has_value());
  opened->hold.Release();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"use t.p search", "release t.p tok search"}));
}

// Sends each error through a failing activation, so the conversion is tested where Open applies
// it. The first three must come back as the very same error, even when the cancellation is
// wrapped; the plain one gets the plugin's id and a reason.
TEST(LeaseTest, ConvertActivationError) {
  const base::Error disabled = base::MakeError<UnavailableError>("", "t.p", UnavailableReason::kDisabled);
  struct Case {
    base::Error in;
    std::string message;
    bool same;
  } cases[] = {
      {disabled, "plugin t.p is disabled", true},
      {base::Errorf("activate: %w", base::ErrCanceled()), "activate: " + base::ErrCanceled().Message(), true},
      {base::ErrDeadlineExceeded(), base::ErrDeadlineExceeded().Message(), true},
      {base::NewError("plugin host is shut down"), "plugin t.p failed to start: plugin host is shut down", false},
  };
  for (const auto& c : cases) {
    RecordingActivator host;
    host.fail = c.in;
    auto opened = Open<FakeClient>(base::Context::Background(), &host, "t.p", "x", NewFake());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().Message(), c.message);
    EXPECT_EQ(opened.error() == c.in, c.same) << c.message;
    // Only the converted error is checked for unavailability, because the cancellation and the
    // deadline pass through without becoming unavailable.
    if (!c.same) {
      EXPECT_TRUE(base::Is(opened.error(), ErrUnavailable()));
      EXPECT_EQ(base::As<UnavailableError>(opened.error())->Reason, UnavailableReason::kStartFailed);
    }
  }
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::bridge
