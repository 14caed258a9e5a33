/*
 * Drives the command bridge through a test plugin host whose plugin is steered by settings such as
 * QUORL_TEST_COMMAND. A counting layer sits between the bridge and the real activation, so tests
 * can compare the leases granted with those given back. The plugin's command log shows what
 * arrived on its side. Settings are made before the command runs, since running it is what
 * activates the plugin.
 */
#include "core/kernel/internal/adapter/plugin/commands/commands.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::internal::adapter::plugin::commands {
namespace {

using base::Context;
using base::testing::Eventually;
using domain::plugin::CommandFailedError;
using domain::plugin::Endpoint;
using domain::plugin::ErrUnavailable;
using domain::plugin::Holder;
using domain::plugin::UnavailableError;
using domain::plugin::UnavailableReason;
using lifecycle::testing::PluginHost;

// The real activation, with every hold and release counted.
class CountingHost final : public bridge::Activator {
 public:
  // Borrows inner, which must outlive this object.
  explicit CountingHost(bridge::Activator* inner) : inner_(inner) {}
  base::Result<Endpoint> EnsureActive(const Context& ctx, const std::string& id, const Holder& holder) override {
    auto got = inner_->EnsureActive(ctx, id, holder);
    // The lock is taken after the activation, so a slow start does not block a thread that reads
    // the counts. A failed activation is not counted, because it leaves no lease to give back.
    std::lock_guard lock(mu);
    if (got) holds.push_back(holder.Why);
    return got;
  }
  // The question pair is forwarded without counting, as commands are opened with ordinary leases.
  base::Result<Endpoint> EnsureActiveForQuestion(const Context& ctx, const std::string& id,
                                                 const Holder& holder) override {
    return inner_->EnsureActiveForQuestion(ctx, id, holder);
  }
  void Release(const std::string& id, std::string_view token, const Holder& holder) override {
    {
      std::lock_guard lock(mu);
      releases.push_back(holder.Why);
    }
    // Forwarded outside the lock, so the inner host never runs while the mutex is held.
    inner_->Release(id, token, holder);
  }
  void ReleaseQuestion(const std::string& id, std::string_view token, const Holder& holder) override {
    inner_->ReleaseQuestion(id, token, holder);
  }
  // Must be forwarded: the base class returns null, which would give the bridge one-off clients in
  // place of the host's registered ones.
  transport::ClientSource* Clients() override { return inner_->Clients(); }

  std::mutex mu;
  std::vector<std::string> holds;
  std::vector<std::string> releases;

 private:
  bridge::Activator* inner_;
};

// Members are destroyed in reverse order, so commands goes before the counting host it points to,
// and both go before the activation owned by the base.
struct BridgeHost : PluginHost {
  std::string log;
  std::unique_ptr<CountingHost> counting;
  std::unique_ptr<Commands> commands;

  BridgeHost() {
    Install("t.p");
    log = root + "/commands.log";
    // Set before any command runs, so the plugin knows where to log. Sent reads the same file
    // back.
    Set("QUORL_TEST_COMMAND_LOG", log);
    counting = std::make_unique<CountingHost>(activation.get());
    commands = std::make_unique<Commands>(counting.get());
  }
  std::vector<std::string> Sent() const { return lifecycle::testing::LogLines(log); }
  size_t Releases() {
    std::lock_guard lock(counting->mu);
    return counting->releases.size();
  }
};

CommandCall Call() {
  CommandCall call;
  call.PluginID = "t.p";
  call.Command = "note.tidy";
  call.Path = "a/b.md";
  call.Paths = {"a/b.md", "c.md"};
  // Argument values are text, and "1e3" would reveal a step that parsed it as a number, since it
  // would come back in another form.
  call.Arguments = {{"n", "1e3"}, {"flag", "true"}};
  call.ItemID = "v1";
  return call;
}

TEST(CommandsTest, TheCallReachesThePluginAndTheLeaseIsGivenBack) {
  BridgeHost host;
  auto got = host.commands->RunCommand(Context::Background(), Call());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, (CommandResult{"ran note.tidy", "a/b.md"}));
  // The log shows flag before n although the call names n first, so the order of arguments is not
  // kept from the call. The order of paths is.
  EXPECT_EQ(host.Sent(), (std::vector<std::string>{
                             "command=note.tidy path=a/b.md arguments=flag=true;n=1e3; item=v1 paths=a/b.md;c.md;"}));
  std::lock_guard lock(host.counting->mu);
  EXPECT_EQ(host.counting->holds, (std::vector<std::string>{"run command note.tidy"}));
  // Equal lists mean one release for the one hold, under the same purpose.
  EXPECT_EQ(host.counting->releases, host.counting->holds);
}

// A mode is the error number, a colon and the plugin's message. Number 1 drops that message in
// favour of the command's id, while 2 puts it behind the fixed text. Numbers 3 and 7 both come out
// as the plugin's bare words.
TEST(CommandsTest, AnswerCodes) {
  struct Case {
    std::string mode;
    std::string message;
    const base::Error* sentinel;  // matched by identity, when set
    bool unavailable;
    bool failed;
  } cases[] = {
      {"1:whatever", "the plugin runs no command of that id: note.tidy", &ErrPluginRunsNoCommand(), false, false},
      {"2:n must be small", "the plugin does not take those arguments: n must be small",
       &ErrPluginRefusedArguments(), false, false},
      {"3:the printer is on fire", "the printer is on fire", nullptr, false, true},
      {"4:model still loading", "plugin t.p failed to start: model still loading", nullptr, true, false},
      {"7:odd code", "odd code", nullptr, false, true},
  };
  for (const auto& c : cases) {
    // A fresh host for each case keeps the release count at exactly 1.
    BridgeHost host;
    host.Set("QUORL_TEST_COMMAND", c.mode);
    auto got = host.commands->RunCommand(Context::Background(), Call());
    ASSERT_FALSE(got.has_value()) << c.mode;
    EXPECT_EQ(got.error().Message(), c.message) << c.mode;
    if (c.sentinel != nullptr) {
      EXPECT_TRUE(base::Is(got.error(), *c.sentinel)) << c.mode;
    }
    EXPECT_EQ(base::Is(got.error(), ErrUnavailable()), c.unavailable) << c.mode;
    if (c.unavailable) {
      EXPECT_EQ(base::As<UnavailableError>(got.error())->Reason, UnavailableReason::kStartFailed);
    }
    EXPECT_EQ(base::As<CommandFailedError>(got.error()) != nullptr, c.failed) << c.mode;
    EXPECT_EQ(host.Releases(), 1u) << c.mode;
  }
}

// The plugin starts but does not answer this RPC, so the failure comes after a lease was granted
// and that lease must be returned. The RPC error stays readable as the cause, which lets a caller
// still see the unimplemented code.
TEST(CommandsTest, APluginWithoutACommandServiceIsUnavailableWrappingTheRpcError) {
  BridgeHost host;
  host.Set("QUORL_TEST_COMMAND", "unimplemented");
  auto got = host.commands->RunCommand(Context::Background(), Call());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrUnavailable())) << got.error().Message();
  const auto* unavailable = base::As<UnavailableError>(got.error());
  ASSERT_NE(unavailable, nullptr);
  EXPECT_EQ(unavailable->PluginID, "t.p");
  EXPECT_EQ(unavailable->Reason, UnavailableReason::kStartFailed);
  EXPECT_EQ(shared::protocol::connect::CodeOf(unavailable->Err), shared::protocol::connect::Code::kUnimplemented);
  EXPECT_EQ(host.Releases(), 1u);
}

TEST(CommandsTest, ACancelledCallerGetsItsContextsErrorAndTheLeaseIsReturned) {
  BridgeHost host;
  // Twenty seconds keeps the command running well past the cancellation, so the call can only end
  // early through its context.
  host.Set("QUORL_TEST_COMMAND_DELAY_MS", "20000");
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  std::optional<base::Result<CommandResult>> got;
  std::thread caller([&, ctx = ctx] { got = host.commands->RunCommand(ctx, Call()); });
  // Waits until the plugin has logged the command. A cancel before that could hit the activation
  // and test another path.
  ASSERT_TRUE(Eventually([&] { return host.Sent().size() == 1; }));
  cancel();
  // The join must come before got is read, as the other thread writes it without a lock.
  caller.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  // Compared by identity: the caller gets the context's own error and not one wrapped around the
  // RPC's failure.
  EXPECT_TRUE(got->error() == ctx.Err()) << got->error().Message();
  EXPECT_FALSE(base::Is(got->error(), ErrUnavailable()));
  EXPECT_EQ(host.Releases(), 1u);
}

// A disabled plugin is refused before a process starts. The release count stays at 0 because no
// lease was granted, and giving one back would upset the host's balance.
TEST(CommandsTest, ARefusedStartSendsNothingAndReleasesNothing) {
  BridgeHost host;
  host.enabled["t.p"] = false;
  auto got = host.commands->RunCommand(Context::Background(), Call());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrUnavailable())) << got.error().Message();
  EXPECT_TRUE(host.Spawned().empty());
  EXPECT_TRUE(host.Sent().empty());
  EXPECT_EQ(host.Releases(), 0u);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::commands
