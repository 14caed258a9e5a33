// The command service end to end: the page handler on loopback HTTP, the
// command use cases over the plugins' manifests as the program wires them,
// and the commands run in copies of the test plugin started by the host.
#include "core/kernel/adapter/window/commandsvc/commandsvc.h"

#include <gtest/gtest.h>

#include <future>

#include "base/testing/eventually.h"

#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/testing/serve.h"
#include "core/kernel/usecase/command/list.h"
#include "core/kernel/container/testing/trigger/wiring.h"
#include "core/kernel/domain/contenttype/table.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::commandsvc {
namespace {

namespace fs = std::filesystem;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace command = usecase::command;
namespace manifest = ::quorl::plugin::catalog::manifest;

// Never cancelled by itself; the cancellation test derives its own cancellable context from it.
const base::Context kCtx = base::Context::Background();
using namespace std::chrono_literals;

// Adapts the domain's content type table to the port the command listing reads: the typed value
// becomes plain text on the way out, and a pattern given as text becomes a ContentType on the way
// in.
class Types final : public port::command::ContentTypeTable {
 public:
  std::string GetContentType(std::string_view name) const override { return table_.GetContentType(name).str(); }
  std::vector<std::string> ListExtensions(const std::string& pattern) const override {
    return table_.ListExtensions(shared::note::domain::ContentType(pattern));
  }

 private:
  // Parsed once per object, and both lookups read this one table, so a name's type and the
  // extensions of a pattern agree.
  domain::contenttype::Table table_ = domain::contenttype::Table::Parse(domain::contenttype::OwnGlobs());
};

// Stands in for the required window and answers an empty Vault each time, so the runs in these
// tests start with no vault shown.
class NoVault final : public page::PageSession {
 public:
  Vault GetCurrentVault() override { return {}; }
};

// Builds the whole chain for each test: plugins on disk, wiring, use cases, handler, HTTP server
// and client. The parts hold raw pointers to one another, so the members are declared in order of
// dependence. Destruction runs backwards: the client and server go first, the use cases after the
// handler, and the plugin host last.
class CommandServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = host_.root + "/commands.log";
    // The plugins write a line here for a call they receive, which is how the tests tell a run
    // that reached a plugin from one refused earlier. Set applies to the whole host, while SetFor
    // below touches one plugin.
    host_.Set("QUORL_TEST_COMMAND_LOG", log_);
    Install("acme.cards");
    Install("acme.gone");
    Install("acme.slow");
    // A minute of delay is longer than the 30 seconds the cancellation test waits for the log
    // line, so a run in acme.slow is still going when it is cancelled. The other plugins keep
    // their normal speed.
    host_.SetFor("acme.slow", "QUORL_TEST_COMMAND_DELAY_MS", "60000");
    // Only the program goes. The manifest stays in the set, so the command is still listed and
    // still resolves, and the run fails as unavailable instead of unknown.
    fs::remove(host_.root + "/acme.gone/backend/server");  // it cannot start

    // Comes after the installs, which put the commands into the manifests of the set it is handed.
    wiring_ = std::make_unique<container::testing::trigger::TriggerWiring>(
        &host_.set, host_.activation.get(), std::vector<std::string>{"acme.cards", "acme.gone", "acme.slow"},
        std::make_shared<Types>());
    // The listing, the runs and the item lists share this one list, so all three find commands in
    // the same place.
    list_ = std::make_unique<command::List>(wiring_->plugins.get(), &wiring_->conditions);
    list_commands_ = std::make_unique<command::ListCommands>(list_.get(), wiring_->types.get());
    run_ = std::make_unique<command::RunCommand>(list_.get(), wiring_->run.get(), &versions_);
    items_ = std::make_unique<command::ListItems>(list_.get(), &versions_);

    page::WindowServices services;
    // Kept as a member as well as mounted, because the cancellation test calls the handler without
    // going through HTTP.
    handler_ = std::make_shared<Handler>(HandlerParts{
        .window = std::make_shared<NoVault>(),
        .uses = {.list = list_commands_.get(), .run = run_.get(), .items = items_.get()}});
    services.command = handler_;
    page::PageSet set;
    set.gate = gate_;
    set.routes = page::MountWindowServices(*gate_, std::move(services));
    server_ = page::testing::Serve(std::move(set));
    client_ = v1::quorlv1connect::NewCommandServiceClient(connect::NewCurlClient(), server_->BaseUrl());
  }
  // Stops serving before any member the handler depends on is destroyed.
  void TearDown() override { server_->Close(); }

  // Installs a copy of the test plugin under this id, then takes its known entry by value, gives
  // it the command and slots below and adds the changed entry to the set. The host must install
  // first, since the lookup result is dereferenced unchecked.
  void Install(const std::string& id) {
    host_.Install(id);
    manifest::Discovered plugin = *host_.set.GetKnownPlugin(id);
    manifest::Command shuffle;
    shuffle.ID = "deck.shuffle";
    shuffle.Title = "Shuffle the deck";
    // A required number, so a run can be refused in two ways: with no count, and with a count such
    // as "many".
    shuffle.Arguments = {{"count", "How many", "number", true}};
    plugin.Manifest.Contributes.Commands = {shuffle};
    // Names both a command and a view, though the wire entry holds one placement, and gives an
    // order above the signed 32-bit maximum. One entry thus tests both the choice and the
    // clamping.
    manifest::SlotEntry both;
    both.Slot = "toolbar";
    both.Command = "deck.shuffle";
    both.View = "deck.view";
    both.Order = 3'000'000'000;
    // Sets no order, which has to stay absent on the wire and not turn into 0.
    manifest::SlotEntry plain;
    plain.Slot = "menu";
    plain.Submenu = "deck";
    plugin.Manifest.Contributes.Slots = {both, plain};
    host_.set.Add(std::move(plugin));
  }
  // Sends one run over HTTP and returns the answer, coded failures included. If the call itself
  // fails it returns an empty response, whose error code equals that of a successful run, so the
  // expectation here is what exposes such a failure.
  v1::RunPluginCommandResponse Run(const std::string& plugin, const std::string& command,
                                   std::map<std::string, std::string> arguments) {
    connect::Request<v1::RunPluginCommandRequest> request;
    request.mutable_msg()->set_plugin_id(plugin);
    request.mutable_msg()->set_command(command);
    request.mutable_msg()->mutable_arguments()->insert(arguments.begin(), arguments.end());
    auto answer = client_->RunPluginCommand(kCtx, request);
    EXPECT_TRUE(answer) << answer.error().Message();
    return answer ? answer->msg() : v1::RunPluginCommandResponse();
  }

  lifecycle::testing::PluginHost host_;
  std::string log_;
  std::unique_ptr<container::testing::trigger::TriggerWiring> wiring_;
  std::unique_ptr<command::List> list_;
  command::NoVersions versions_;
  std::unique_ptr<command::ListCommands> list_commands_;
  std::unique_ptr<command::RunCommand> run_;
  std::unique_ptr<command::ListItems> items_;
  std::shared_ptr<Handler> handler_;
  std::shared_ptr<gate::Gate> gate_ = gate::Gate::Make();
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<v1::quorlv1connect::CommandServiceClient> client_;
};

TEST_F(CommandServiceTest, ListsCommandsAndSlotsAsThePageReadsThem) {
  auto listed = client_->ListCommands(kCtx, {});
  ASSERT_TRUE(listed) << listed.error().Message();
  const auto& msg = listed->msg();
  // One command from each installed plugin, including acme.gone: listing needs only the manifest,
  // not a plugin that can start.
  ASSERT_EQ(msg.commands_size(), 3);
  EXPECT_EQ(msg.commands(0).plugin_id(), "acme.cards");
  EXPECT_EQ(msg.commands(0).id(), "deck.shuffle");
  ASSERT_EQ(msg.commands(0).arguments_size(), 1);
  EXPECT_TRUE(msg.commands(0).arguments(0).is_required());
  ASSERT_GE(msg.slots_size(), 2);
  const auto& both = msg.slots(0).entry();
  EXPECT_EQ(both.placed_case(), v1::ManifestSlotEntry::kCommand) << "command wins over view";
  EXPECT_EQ(both.command(), "deck.shuffle");
  ASSERT_TRUE(both.has_order());
  // The manifest's 3,000,000,000 is held to the largest signed 32-bit value.
  EXPECT_EQ(both.order(), 2147483647);
  const auto& plain = msg.slots(1).entry();
  EXPECT_EQ(plain.placed_case(), v1::ManifestSlotEntry::kSubmenu);
  EXPECT_FALSE(plain.has_order());
  EXPECT_FALSE(msg.content_type_by_extension().empty());

  // Covers values within range, which pass unchanged, one beyond each bound, and the upper bound
  // itself, which must not move.
  const std::pair<int64_t, int32_t> orders[] = {{0, 0},
                                                {-5, -5},
                                                {3'000'000'000, 2'147'483'647},
                                                {-3'000'000'000, -2'147'483'648},
                                                {2'147'483'647, 2'147'483'647}};
  for (const auto& [given, sent] : orders) EXPECT_EQ(ClampOrder(given), sent) << given;
}

TEST_F(CommandServiceTest, RunsReachThePluginAndFailuresAreCodedAnswers) {
  auto ran = Run("acme.cards", "deck.shuffle", {{"count", "3"}});
  // The unspecified code is the enum's zero value and marks a run that succeeded.
  EXPECT_EQ(ran.error(), v1::COMMAND_ERROR_CODE_UNSPECIFIED) << ran.message();
  const auto lines = lifecycle::testing::LogLines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("command=deck.shuffle"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("count=3;"), std::string::npos) << lines[0];

  struct Case {
    std::string plugin, command;
    std::map<std::string, std::string> arguments;
    v1::CommandErrorCode error;
  };
  // In order: a command the plugin lacks, a plugin nobody installed, an argument of the wrong
  // type, a required argument left out, and a plugin whose program is gone.
  const Case cases[] = {
      {"acme.cards", "deck.burn", {}, v1::COMMAND_ERROR_CODE_UNKNOWN_COMMAND},
      {"nobody.here", "deck.shuffle", {{"count", "3"}}, v1::COMMAND_ERROR_CODE_UNKNOWN_COMMAND},
      {"acme.cards", "deck.shuffle", {{"count", "many"}}, v1::COMMAND_ERROR_CODE_BAD_ARGUMENTS},
      {"acme.cards", "deck.shuffle", {}, v1::COMMAND_ERROR_CODE_BAD_ARGUMENTS},
      {"acme.gone", "deck.shuffle", {{"count", "3"}}, v1::COMMAND_ERROR_CODE_UNAVAILABLE},
  };
  for (const auto& c : cases) {
    auto answer = Run(c.plugin, c.command, c.arguments);
    EXPECT_EQ(answer.error(), c.error) << c.plugin << " " << c.command << ": " << answer.message();
    EXPECT_FALSE(answer.message().empty());
  }
  // Still the single line of the first run. The bad arguments were aimed at acme.cards, which
  // works, so they must have been refused before the plugin was called.
  EXPECT_EQ(lifecycle::testing::LogLines(log_).size(), 1u) << "no refused run reached the plugin";
}

// Calls the handler directly, so the error checked is the handler's own and not the HTTP client's
// reaction to its cancelled context.
TEST_F(CommandServiceTest, ARunEndsWithItsCallerWhileThePluginStillWorks) {
  connect::Request<v1::RunPluginCommandRequest> request;
  request.mutable_msg()->set_plugin_id("acme.slow");
  request.mutable_msg()->set_command("deck.shuffle");
  (*request.mutable_msg()->mutable_arguments())["count"] = "1";
  auto [ctx, cancel] = base::WithCancel(kCtx);
  // The run blocks until it is cancelled, so it needs a thread of its own. The lambda copies ctx
  // but refers to request, which stays alive because the test waits for the result below.
  auto running = std::async(std::launch::async, [&, ctx = ctx] { return handler_->RunPluginCommand(ctx, request); });
  // The plugin has the call (it logs before it waits), then the window closes.
  ASSERT_TRUE(base::testing::Eventually([&] { return lifecycle::testing::LogLines(log_).size() == 1; }, 30s));
  // Without this, the wait below would last for the plugin's full delay.
  cancel();
  auto ended = running.get();
  ASSERT_FALSE(ended);
  // A caller that went away gets an RPC error, unlike the coded answers of the failures above.
  EXPECT_EQ(connect::CodeOf(ended.error()), connect::Code::kCanceled);
}

TEST_F(CommandServiceTest, ItemListsComeOnePerIdInRequestOrder) {
  connect::Request<v1::ListCommandItemsRequest> request;
  request.mutable_msg()->set_path("deck.md");
  auto* known = request.mutable_msg()->add_commands();
  known->set_plugin_id("acme.cards");
  known->set_command("deck.shuffle");
  auto* unknown = request.mutable_msg()->add_commands();
  unknown->set_plugin_id("acme.cards");
  unknown->set_command("deck.burn");
  // The unknown command does not fail the call: its list carries the code, and the known command
  // beside it is still answered.
  auto answer = client_->ListCommandItems(kCtx, request);
  ASSERT_TRUE(answer) << answer.error().Message();
  ASSERT_EQ(answer->msg().lists_size(), 2);
  EXPECT_EQ(answer->msg().lists(0).command(), "deck.shuffle");
  // The manifest entry says nothing about items for this command, so the test leaves its result
  // open and only rules out that the command was not found.
  EXPECT_NE(answer->msg().lists(0).error(), v1::COMMAND_ERROR_CODE_UNKNOWN_COMMAND);
  EXPECT_EQ(answer->msg().lists(1).command(), "deck.burn");
  EXPECT_EQ(answer->msg().lists(1).error(), v1::COMMAND_ERROR_CODE_UNKNOWN_COMMAND);
  EXPECT_FALSE(answer->msg().lists(1).message().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::commandsvc
