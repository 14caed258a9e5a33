/*
 * Runs the model call against a scripted provider, with real queues and cooldowns on one fake
 * clock and fakes for the lookups, secrets and notices. The harness offers connection A before
 * connection B, and a provider without a script simply answers, so a test scripts just the
 * failures it needs. What happened is read from the number of times a connection was asked, the
 * notices given and the cooldowns left behind. Time moves only through Advance, which lets tests
 * check both sides of a limit.
 */
#include "core/kernel/usecase/modelcall/calls.h"

#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/port/provider/testing/connection_lookup.h"

namespace quorl::core::kernel::usecase::modelcall {
namespace {

namespace dc = domain::connection;
namespace mc = domain::modelcall;
namespace pt = port::provider::testing;
using base::testing::Eventually;
using base::testing::FakeClock;
using std::chrono::seconds;

// One scripted answer of a provider: frames, then bytes or an error.
struct Step {
  // Sent in order before the step ends, so a step with frames and an error plays a failure after
  // data has reached the caller.
  std::vector<std::string> frames;
  base::Error err;
  std::string bytes = "answer";
};

Step Fails(base::Error err, std::vector<std::string> frames = {}) { return Step{std::move(frames), std::move(err)}; }
Step Answers(std::string bytes = "answer") { return Step{{}, base::Error(), std::move(bytes)}; }

class ScriptedProvider final : public port::provider::Provider {
 public:
  base::Result<std::string> Call(const base::Context& ctx, const std::string& operation, const mc::ProviderCall& call,
                                 std::string_view, const mc::Send& send) override {
    Step step;
    {
      // Held only while the call is noted and its step picked; frames are sent without it, so the
      // caller's Send never runs under this lock.
      std::lock_guard lock(mu);
      asked.push_back(call.ConnectionID);
      calls.push_back(call);
      purposes.push_back(domain::plugin::GetHolder(ctx, "call provider").Why);
      auto& script = scripts[call.ConnectionID];
      // Each call uses up one step. With none left the default applies: no frames, then "answer".
      if (!script.empty()) {
        step = script.front();
        script.pop_front();
      }
    }
    (void)operation;
    // A refused frame ends the call with the error of send itself, and the remaining frames are
    // not sent.
    for (const auto& frame : step.frames) QUORL_RETURN_IF_ERROR(send(frame));
    if (step.err) return base::Fail(step.err);
    return step.bytes;
  }
  base::Result<std::vector<mc::DetectedConnection>> ListDetected(const base::Context&, const mc::ProviderCall&) override {
    return std::vector<mc::DetectedConnection>{};
  }
  base::Result<mc::ListedOptions> ListOptions(const base::Context&, const std::string&, const mc::ProviderCall&,
                                              const mc::OptionsQuery&) override {
    return mc::ListedOptions{};
  }

  int Asked(const std::string& id) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(asked.begin(), asked.end(), id));
  }

  std::mutex mu;
  std::map<std::string, std::deque<Step>> scripts;
  std::vector<std::string> asked;
  std::vector<mc::ProviderCall> calls;
  std::vector<std::string> purposes;
};

class Source final : public port::provider::ProviderSource {
 public:
  explicit Source(std::shared_ptr<ScriptedProvider> p) : provider(std::move(p)) {}
  base::Result<port::provider::Lease> OpenProvider(const base::Context&, const std::string& plugin_id) override {
    // Fails before open is counted, so open and released stay equal when every lease has been
    // given back.
    if (plugin_id == "broken") return base::Fail(base::NewError("the plugin did not start"));
    ++open;
    return port::provider::Lease{provider, base::Hold([this] { ++released; })};
  }
  std::shared_ptr<ScriptedProvider> provider;
  std::atomic<int> open{0};
  std::atomic<int> released{0};
};

class Titles final : public port::provider::OperationTitles {
 public:
  std::vector<::quorl::plugin::catalog::manifest::Operation> ListOperationTitles() override {
    // The first title for "chat" is empty, so the purpose "Chat with A" comes out only if the
    // description passes over it.
    return {{"chat", ""}, {"chat", "Chat"}};
  }
};

dc::Resolved Connection(std::string id, std::string name, int64_t revision = 1) {
  dc::Resolved r;
  r.ID = std::move(id);
  r.Name = std::move(name);
  r.Revision = revision;
  r.PluginID = "openai";
  r.Declaration.ID = "api";
  r.Declaration.Operations = {"chat"};
  // With one place, a single hold taken by a test is enough to make the next call wait.
  r.ParallelRequests = 1;
  return r;
}

struct Harness {
  Harness() {
    connections["ca0000001"] = Connection("ca0000001", "A");
    connections["cb0000002"] = Connection("cb0000002", "B");
    // The order decides that A is tried first. Only A has options, which shows whether they travel
    // with their own row.
    rows = {{"ca0000001", {{"model", "a-model"}}}, {"cb0000002", {}}};
    calls = std::make_unique<Calls>(CallsDeps{
        .resolve = &resolver,
        .read_secrets = &secrets,
        .rows = &row_lists,
        .titles = &titles,
        .source = &source,
        .clock = &clock,
        .queues = &queues,
        .notices = &told,
        .cooldown = &cooldowns,
    });
  }

  base::Result<std::string> Call(mc::Request request = {.Operation = "chat"},
                                 const base::Context& ctx = base::Context::Background()) {
    // Frames are those of the latest call; notices and cooldowns stay and add up over several
    // calls.
    frames.clear();
    return calls->Call(ctx, "app", request, [this](std::string_view frame) -> base::Result<void> {
      // Noted before the refusal, so frames also shows the one that the caller turned down.
      frames.emplace_back(frame);
      if (failing_send) return base::Fail(failing_send);
      return {};
    });
  }

  std::mutex mu;
  std::map<std::string, dc::Resolved> connections;
  // Each read of a connection's secrets takes one error from its list; with none left the read
  // succeeds with a key made from the id.
  std::map<std::string, std::deque<base::Error>> secret_errors;
  std::vector<dc::Row> rows;
  int resolves = 0;
  // Declared before the queues, which are built from it, just as the provider comes before its
  // source. Reordering these members would hand out objects not yet built.
  FakeClock clock;
  Queues queues{clock};
  dc::Cooldowns cooldowns;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  Source source{provider};
  Titles titles;
  std::vector<dc::SetAside> notices;
  std::vector<std::string> frames;
  base::Error failing_send;
  pt::FakeResolver resolver{[this](const std::string& id) -> base::Result<dc::Resolved> {
    std::lock_guard lock(mu);
    ++resolves;
    const auto it = connections.find(id);
    if (it == connections.end()) return base::Fail(base::Errorf("%w: %s", dc::ErrNoSuchConnection(), id));
    return it->second;
  }};
  pt::FakeSecrets secrets{[this](const base::Context&, const dc::Resolved& r) -> base::Result<Secrets> {
    std::lock_guard lock(mu);
    auto& script = secret_errors[r.ID];
    if (!script.empty()) {
      base::Error err = script.front();
      script.pop_front();
      return base::Fail(err);
    }
    return Secrets{{"apiKey", "sk-" + r.ID}};
  }};
  pt::FakeRows row_lists{[this](const std::string& plugin, const std::string&) -> base::Result<std::vector<dc::Row>> {
    if (plugin == "unreadable") return base::Fail(base::NewError("quorl.json is broken"));
    return rows;
  }};
  pt::FakeNotices told{[this](const dc::SetAside& a) { notices.push_back(a); }};
  // Declared last, so it is destroyed before the members it borrows by pointer.
  std::unique_ptr<Calls> calls;
};

std::vector<dc::Failure> FailuresOf(const base::Result<std::string>& r) {
  if (r) return {};
  const auto* all = base::As<dc::AllFailedError>(r.error());
  // Any other error becomes one made-up failure with its message, so a failed comparison shows
  // what really came back.
  return all ? all->Failures : std::vector<dc::Failure>{{"not all failed", r.error().Message()}};
}

TEST(CallsTest, RateLimitedRowIsSetAsideOnceAndSkippedWhileItCools) {
  Harness h;
  // One failure is enough: it names a reason other than unavailable, so A isn't tried twice.
  h.provider->scripts["ca0000001"] = {Fails(base::MakeError<dc::TryNextError>(dc::FailureReason::kRateLimited, seconds(30)))};
  EXPECT_EQ(h.Call().value(), "answer");
  ASSERT_EQ(h.notices.size(), 1u);
  EXPECT_EQ(h.notices[0], (dc::SetAside{"ca0000001", "A", dc::FailureReason::kRateLimited, "B"}));
  EXPECT_EQ(h.provider->Asked("ca0000001"), 1);  // a reason given: no second attempt

  // One second short of the 30 the provider asked for, A is still cooling. An exclusive call on A
  // must fail with the stored reason and without asking the provider.
  h.clock.Advance(seconds(29));
  mc::Request only_a{.Operation = "chat", .Preferred = mc::PreferredRow{"ca0000001", {}, true}};
  EXPECT_EQ(FailuresOf(h.Call(only_a)),
          (std::vector<dc::Failure>{{"A", "rate limited", dc::FailureReason::kRateLimited}}));
  EXPECT_EQ(h.Call().value(), "answer");
  EXPECT_EQ(h.provider->Asked("ca0000001"), 1);
  // A was passed over for its cooldown this time, which isn't a new setting aside.
  EXPECT_EQ(h.notices.size(), 1u);

  // 29 + 1 reaches the 30 seconds exactly, and the cooldown is over at that moment; A's script is
  // empty by now, so it answers.
  h.clock.Advance(seconds(1));
  EXPECT_EQ(h.Call().value(), "answer");
  EXPECT_EQ(h.provider->Asked("ca0000001"), 2);
  // Every lease was given back, after failures as well as answers.
  EXPECT_EQ(h.source.open, h.source.released);
}

TEST(CallsTest, TransportFailuresAreRetriedOnceThenCooled) {
  Harness h;
  const base::Error broken = base::NewError("connection reset");
  // A plain error counts as unavailable and earns a second attempt, so two steps are needed to
  // make A fail for good.
  h.provider->scripts["ca0000001"] = {Fails(broken), Fails(broken)};
  EXPECT_EQ(h.Call().value(), "answer");
  EXPECT_EQ(h.provider->Asked("ca0000001"), 2);
  ASSERT_EQ(h.notices.size(), 1u);
  EXPECT_EQ(h.notices[0].Reason, dc::FailureReason::kUnavailable);
  // No retry time was given, so the cooldown has its own length: still on after 59 seconds, over
  // after 60.
  h.clock.Advance(seconds(59));
  EXPECT_EQ(h.Call().value(), "answer");
  EXPECT_EQ(h.provider->Asked("ca0000001"), 2);
  h.clock.Advance(seconds(1));
  EXPECT_EQ(h.Call().value(), "answer");
  EXPECT_EQ(h.provider->Asked("ca0000001"), 3);
  EXPECT_EQ(h.notices.size(), 1u);
}

// The provider learns who asked, so that what one call leaves waiting (a
// task's question to the user) is answered only by the same caller: two
// callers are told apart, one caller is named alike in every call, and the
// host's own calls name nobody.
TEST(CallsTest, TheProviderLearnsWhoAsked) {
  Harness h;
  namespace plugin = domain::plugin;
  const base::Context page = plugin::WithCaller(base::Context::Background(), {.PluginID = "acme.tasks"});
  const base::Context other = plugin::WithCaller(base::Context::Background(), {.PluginID = "acme.other"});
  // Carries the same text as page, but as Who instead of PluginID; the two must still give
  // different keys.
  const base::Context who = plugin::WithCaller(base::Context::Background(), {.Who = "acme.tasks"});
  const base::Context host = base::Context::Background();
  // page comes twice, with other between, so calls 0 and 2 must name the same caller.
  for (const base::Context* ctx : {&page, &other, &page, &who, &host}) {
    ASSERT_TRUE(h.Call({.Operation = "chat"}, *ctx));
  }
  ASSERT_EQ(h.provider->calls.size(), 5u);
  const auto& calls = h.provider->calls;
  EXPECT_FALSE(calls[0].Caller.empty());
  EXPECT_NE(calls[0].Caller, calls[1].Caller);
  EXPECT_EQ(calls[0].Caller, calls[2].Caller);
  EXPECT_NE(calls[0].Caller, calls[3].Caller);
  EXPECT_EQ(calls[4].Caller, "");
}

TEST(CallsTest, OneTransportFailureThenAnAnswerLeavesNoTrace) {
  Harness h;
  // The second attempt succeeds, so the row counts as answered and the first failure is forgotten.
  h.provider->scripts["ca0000001"] = {Fails(base::NewError("reset")), Answers("from A")};
  EXPECT_EQ(h.Call().value(), "from A");
  EXPECT_TRUE(h.notices.empty());
  // Looked up with revision 1, the default of Connection; another revision would find nothing and
  // prove nothing.
  EXPECT_FALSE(h.cooldowns.Get("ca0000001", 1, h.clock.Now()).second);
  EXPECT_EQ(h.provider->Asked("cb0000002"), 0);
  // The secrets were read once for both attempts and sent with the row's options.
  ASSERT_EQ(h.provider->calls.size(), 2u);
  EXPECT_EQ(h.provider->calls[1].Secrets, (Secrets{{"apiKey", "sk-ca0000001"}}));
  EXPECT_EQ(h.provider->calls[1].Options, (std::map<std::string, std::string>{{"model", "a-model"}}));
  EXPECT_EQ(h.provider->calls[1].Type, "api");
  EXPECT_EQ(h.provider->purposes[0], "Chat with A");
}

TEST(CallsTest, AFailureAfterDataNeverMovesOn) {
  Harness h;
  h.provider->scripts["ca0000001"] = {
    Fails(base::MakeError<dc::TryNextError>(dc::FailureReason::kRateLimited), {"one", "two"})};
  const auto got = h.Call();
  // Both frames had arrived before the failure, so B must not be asked, although the error says to
  // try the next row.
  EXPECT_EQ(h.frames, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(FailuresOf(got), (std::vector<dc::Failure>{{"A", "rate limited", dc::FailureReason::kRateLimited}}));
  EXPECT_EQ(h.provider->Asked("cb0000002"), 0);
  // The call stops, yet the reason still cools A for later calls.
  EXPECT_TRUE(h.cooldowns.Get("ca0000001", 1, h.clock.Now()).second);
  // A notice names the row that answered instead, and here there is none.
  EXPECT_TRUE(h.notices.empty());
}

TEST(CallsTest, StopsWhenTheProviderOrTheCallerSaysSo) {
  {
    Harness h;
    // A stop concerns the request, not the connection: B isn't asked and A isn't cooled.
    h.provider->scripts["ca0000001"] = {Fails(base::MakeError<dc::StopError>(dc::FailureReason::kInvalidRequest))};
    const auto got = h.Call();
    ASSERT_FALSE(got);
    const auto* stopped = base::As<dc::StoppedError>(got.error());
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(got.error().Message(), "A: invalid request");
    EXPECT_EQ(stopped->Code, dc::FailureReason::kInvalidRequest);
    EXPECT_EQ(h.provider->Asked("cb0000002"), 0);
    EXPECT_FALSE(h.cooldowns.Get("ca0000001", 1, h.clock.Now()).second);
  }
  {
    Harness h;
    h.failing_send = base::NewError("the window went away");
    // The step has no error of its own; the failure comes from the caller refusing "one", which is
    // why "two" never shows up.
    h.provider->scripts["ca0000001"] = {Step{{"one", "two"}, base::Error()}};
    const auto got = h.Call();
    ASSERT_FALSE(got);
    // Equal to the caller's own error, with no wrapper left around it.
    EXPECT_EQ(got.error(), h.failing_send);
    EXPECT_EQ(h.frames, (std::vector<std::string>{"one"}));
    EXPECT_FALSE(h.cooldowns.Get("ca0000001", 1, h.clock.Now()).second);
    EXPECT_EQ(h.provider->Asked("cb0000002"), 0);
  }
}

TEST(CallsTest, SkippedRowsStartNoCooldownAndGiveNoNotice) {
  Harness h;
  // Each row but the last fails at a different point before the provider is called; only B gets as
  // far as being asked.
  h.rows = {{"cgone0000"}, {"cmiss0000"}, {"cbroken00"}, {"cnokey000"}, {"cstore000"}, {"cserve000"}, {"cb0000002"}};
  h.connections["cmiss0000"] = Connection("cmiss0000", "Missing type");
  h.connections["cbroken00"] = Connection("cbroken00", "Broken");
  h.connections["cbroken00"].PluginID = "broken";
  h.connections["cnokey000"] = Connection("cnokey000", "No key");
  h.connections["cstore000"] = Connection("cstore000", "No store");
  h.connections["cserve000"] = Connection("cserve000", "Embeds");
  h.connections["cserve000"].Declaration.Operations = {"embed"};
  // One error each is enough, since a skipped row isn't tried a second time.
  h.secret_errors["cnokey000"] = {base::Errorf("%w: apiKey", dc::ErrMissingSecret())};
  h.secret_errors["cstore000"] = {base::Errorf("%w: read apiKey", dc::ErrKeyStoreFailed())};
  // The harness's resolver can't report an unavailable type, so this test brings its own.
  auto resolve = [&](const std::string& id) -> base::Result<dc::Resolved> {
    if (id == "cmiss0000") return base::Fail(dc::ErrTypeUnavailable());
    const auto it = h.connections.find(id);
    if (it == h.connections.end()) return base::Fail(dc::ErrNoSuchConnection());
    return it->second;
  };
  const pt::FakeResolver resolver(resolve);
  const pt::FakeSecrets secrets([&](const base::Context& c, const dc::Resolved& r) {
    auto& s = h.secret_errors[r.ID];
    if (!s.empty()) {
      auto e = s.front();
      s.pop_front();
      return base::Result<Secrets>(base::Fail(e));
    }
    (void)c;
    return base::Result<Secrets>(Secrets{});
  });
  const pt::FakeRows row_lists([&](const std::string&, const std::string&) {
    return base::Result<std::vector<dc::Row>>(h.rows);
  });
  pt::FakeNotices told([&](const dc::SetAside& a) { h.notices.push_back(a); });
  // No titles are lent here, which the call must cope with, as they are optional.
  h.calls = std::make_unique<Calls>(CallsDeps{.resolve = &resolver,
                                            .read_secrets = &secrets,
                                            .rows = &row_lists,
                                            .source = &h.source,
                                            .clock = &h.clock,
                                            .queues = &h.queues,
                                            .notices = &told,
                                            .cooldown = &h.cooldowns});
  // Two failures, because the first unavailable answer is followed by another attempt.
  h.provider->scripts["cb0000002"] = {Fails(base::NewError("down")), Fails(base::NewError("down"))};
  // The first two rows carry their ids, as nothing was resolved to take a name from; the others
  // carry names.
  EXPECT_EQ(FailuresOf(h.Call()), (std::vector<dc::Failure>{
                                    {"cgone0000", "connection missing"},
                                    {"cmiss0000", "type unavailable"},
                                    {"Broken", "unavailable"},
                                    {"No key", "key missing"},
                                    {"No store", "key store failed"},
                                    {"Embeds", "the type does not serve chat"},
                                    {"B", "unavailable"},
                                }));
  for (const char* id : {"cbroken00", "cnokey000", "cstore000"}) {
    EXPECT_FALSE(h.cooldowns.Get(id, 1, h.clock.Now()).second) << id;
  }
  EXPECT_TRUE(h.cooldowns.Get("cb0000002", 1, h.clock.Now()).second);
  // B was cooled, but no later row answered, so nobody is told.
  EXPECT_TRUE(h.notices.empty());
}

TEST(CallsTest, RowsAndPreferredRows) {
  Harness h;
  // Calls past the harness's helper, which always asks for the plugin "app".
  const auto unreadable = h.calls->Call(base::Context::Background(), "unreadable", {.Operation = "chat"},
                                      [](std::string_view) { return base::Result<void>(); });
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Message(), "read the rows of unreadable: quorl.json is broken");

  // The preference is exclusive and its connection isn't among the rows, so no row is left,
  // although A and B could serve.
  mc::Request elsewhere{.Operation = "chat", .Preferred = mc::PreferredRow{"cz0000000", {}, true}};
  EXPECT_EQ(h.Call(elsewhere).error(), dc::ErrNoConnectionServes());
  h.rows.clear();
  EXPECT_EQ(h.Call().error(), dc::ErrNoConnectionServes());

  // A fresh harness, because the rows of the first were cleared.
  Harness p;
  mc::Request prefer_b{.Operation = "chat", .Priority = mc::Priority::kInteractive,
                     .Preferred = mc::PreferredRow{"cb0000002", {}, false}};
  EXPECT_TRUE(p.Call(prefer_b));
  // B moved to the front and answered, so A was never asked.
  ASSERT_EQ(p.provider->calls.size(), 1u);
  EXPECT_EQ(p.provider->calls[0].ConnectionID, "cb0000002");
  EXPECT_EQ(p.provider->calls[0].Priority, mc::Priority::kInteractive);
  mc::Request prefer_a{.Operation = "chat", .Preferred = mc::PreferredRow{"ca0000001", {}, false}};
  EXPECT_TRUE(p.Call(prefer_a));
  // A's configured row has the model "a-model"; a preferred row without options must replace that
  // with nothing.
  EXPECT_EQ(p.provider->calls[1].Options, (std::map<std::string, std::string>{}));  // not the setting's options
}

TEST(CallsTest, AConnectionEditedWhileItsSecretsAreReadIsRunAgain) {
  Harness h;
  // The first run fails at the secrets, and the second resolves A again and succeeds. That makes
  // two resolves and a single question to the provider.
  h.secret_errors["ca0000001"] = {base::Errorf("%w: ca0000001", dc::ErrStaleRevision())};
  EXPECT_EQ(h.Call().value(), "answer");
  EXPECT_EQ(h.provider->Asked("ca0000001"), 1);
  EXPECT_EQ(h.resolves, 2);

  // Two errors use up both runs of A, so the call moves on to B, whose stop then shows that B was
  // reached.
  h.secret_errors["ca0000001"] = {base::Errorf("%w: ca0000001", dc::ErrStaleRevision()),
                                base::Errorf("%w: ca0000001", dc::ErrStaleRevision())};
  h.provider->scripts["cb0000002"] = {Fails(base::MakeError<dc::StopError>(dc::FailureReason::kKeyRejected))};
  EXPECT_EQ(h.Call().error().Message(), "B: key rejected");
  h.secret_errors["ca0000001"] = {base::Errorf("%w: ca0000001", dc::ErrStaleRevision()),
                                base::Errorf("%w: ca0000001", dc::ErrStaleRevision())};
  // With A alone, its failure text becomes visible: after the second stale read there is no third
  // run.
  h.rows = {{"ca0000001"}};
  EXPECT_EQ(FailuresOf(h.Call()), (std::vector<dc::Failure>{{"A", "changed during the call"}}));
}

TEST(CallsTest, KeyRejectedCoolsAConfiguredConnectionUntilItChanges) {
  Harness h;
  // A rejected key without a retry time cools for as long as the revision stays the same, so even
  // a day changes nothing.
  h.provider->scripts["ca0000001"] = {Fails(base::MakeError<dc::TryNextError>(dc::FailureReason::kKeyRejected))};
  EXPECT_TRUE(h.Call());
  h.clock.Advance(std::chrono::hours(24));
  EXPECT_TRUE(h.Call());
  EXPECT_EQ(h.provider->Asked("ca0000001"), 1);
  // The cooldown belongs to revision 1, so the edited connection is asked again at once.
  h.connections["ca0000001"].Revision = 2;
  EXPECT_TRUE(h.Call());
  EXPECT_EQ(h.provider->Asked("ca0000001"), 2);
}

TEST(CallsTest, ACallCancelledInTheQueueReturnsTheContextsError) {
  Harness h;
  // Takes A's only place, so the call below has to wait in the line.
  auto hold = h.queues.Acquire(base::Context::Background(), "ca0000001", 1, mc::Priority::kBackground);
  ASSERT_TRUE(hold);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<std::string> got = std::string();
  std::thread caller([&, c = ctx] { got = h.Call({.Operation = "chat"}, c); });
  // A pending timer shows that the call is waiting in the queue; cancelling sooner might end it
  // before it got there.
  ASSERT_TRUE(Eventually([&] { return h.clock.PendingTimers() == 1; }));
  cancel();
  // got is written by the other thread, so it may be read only after the join.
  caller.join();
  ASSERT_FALSE(got);
  // The cancellation comes back as itself, not as a failure of A, and B isn't tried.
  EXPECT_EQ(got.error(), base::ErrCanceled());
  EXPECT_EQ(h.provider->Asked("cb0000002"), 0);
  hold->Release();
  // With the waiter gone and the place given back, the queue forgets the connection.
  EXPECT_FALSE(h.queues.HasLine("ca0000001"));
}

TEST(CallsTest, ABusyConnectionIsPassedOver) {
  Harness h;
  auto hold = h.queues.Acquire(base::Context::Background(), "ca0000001", 1, mc::Priority::kBackground);
  ASSERT_TRUE(hold);
  base::Result<std::string> got = std::string();
  // Interactive calls wait for a place no longer than kInteractiveWait, then treat the connection
  // as busy.
  std::thread caller([&] { got = h.Call({.Operation = "chat", .Priority = mc::Priority::kInteractive}); });
  ASSERT_TRUE(Eventually([&] { return h.clock.PendingTimers() == 1; }));
  // Moves exactly to the end of that wait, so the call gives up on A and goes on to B.
  h.clock.Advance(kInteractiveWait);
  caller.join();
  EXPECT_EQ(got.value(), "answer");
  EXPECT_EQ(h.provider->Asked("ca0000001"), 0);
  // Being busy is no fault of the connection, so it is passed over without a notice.
  EXPECT_TRUE(h.notices.empty());
  hold->Release();
}

TEST(CallsTest, ForwardedCallsNeedALentService) {
  Harness h;
  ModelCalls* lent = nullptr;
  // Captures lent by reference, so the later assignment reaches the same object without rebuilding
  // it.
  ForwardedCalls forwarded([&] { return lent; });
  const mc::Send ignore = [](std::string_view) { return base::Result<void>(); };
  EXPECT_EQ(forwarded.Call(base::Context::Background(), "app", {.Operation = "chat"}, ignore).error(),
          dc::ErrNoConnectionServes());
  lent = h.calls.get();
  EXPECT_EQ(forwarded.Call(base::Context::Background(), "app", {.Operation = "chat"}, ignore).value(), "answer");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::modelcall
