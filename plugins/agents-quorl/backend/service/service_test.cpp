/*
 * Tests the agent from outside: Served mounts it over fakes on a test server, and Call sends one
 * operation through the generated client and reduces the stream to one variant. The tests fill the
 * fake models first, then check which alternative comes back and what it holds. One test skips the
 * server and checks that Agent::New refuses missing parts.
 */
#include "agents-quorl/backend/service/service.h"

#include <gtest/gtest.h>

#include "agents-quorl/backend/usecase/ports/testing/fakes.h"
#include "base/testing/fake_clock.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/testing/mount/mount.h"
#include "quorl/v1/provider.pb.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "quorl/v1/settings.pb.h"

namespace quorl::plugins::agents_quorl::backend::service {
namespace {

namespace fakes = usecase::ports::testing;
namespace connect = shared::protocol::connect;

struct Served {
  fakes::FakeModels* models = nullptr;
  plugin::sdk::testing::MountServer server;
  std::string base;

  Served() {
    auto owned_models = std::make_unique<fakes::FakeModels>();
    // Taken before ownership moves to the agent, so that a test can still fill the fake after
    // mounting. The pointer is borrowed and must not be used once the agent is gone.
    models = owned_models.get();
    auto agent = Agent::New({.chat = std::make_unique<fakes::FakeChat>(),
                             .models = std::move(owned_models),
                             .tools = std::make_unique<fakes::FakeTools>(),
                             .clock = std::make_unique<base::testing::FakeClock>()});
    EXPECT_TRUE(agent);
    plugin::sdk::connection::Mount(server, NewProvider(std::shared_ptr<Agent>(std::move(*agent))));
    base = server.Serve();
  }

  // One call: the done payload, the failure frame, or the call's error.
  using Answer = std::variant<std::string, ::quorl::v1::ProviderFailure, base::Error>;
  Answer Call(std::string operation, std::string payload) {
    using plugin::sdk::testing::MountServer;
    auto client =
        ::quorl::v1::quorlv1connect::NewProviderServiceClient(MountServer::Http(), base, MountServer::ClientOptions());
    connect::Request<::quorl::v1::ProviderServiceCallRequest> call;
    call.mutable_msg()->set_operation(std::move(operation));
    call.mutable_msg()->set_payload(std::move(payload));
    auto frames = client->Call(base::Context::Background(), call);
    // Here the call failed to start; an error that ends an open stream is read from Err() after
    // the loop.
    if (!frames) return frames.error();
    // Frames that are neither done nor failure are skipped, so the first terminal frame decides
    // the answer.
    while ((*frames)->Receive()) {
      if ((*frames)->Msg().has_done()) return (*frames)->Msg().done();
      if ((*frames)->Msg().has_failure()) return (*frames)->Msg().failure();
    }
    base::Error err = (*frames)->Err();
    return err ? err : base::NewError("the stream ended without an answer");
  }
};

TEST(ServiceTest, ServesTheModelListWithItsPartialFlag) {
  Served served;
  served.models->connections = {{.ID = "w|1", .Name = "Work", .ModelField = "model"},
                                {.ID = "down", .Name = "Down", .ModelField = "model"}};
  served.models->models["w|1"] = {{.ID = "m1", .Title = "Model One"}, {.ID = "m2", .Title = ""}};
  // One connection lists two models and the other fails, which should give two options and the
  // partial flag instead of an error.
  served.models->model_errs["down"] = base::NewError("no answer");
  ::quorl::v1::OptionsRequest query;
  query.add_operations("acp.task");
  auto answer = served.Call("llm.models", query.SerializeAsString());
  ASSERT_TRUE(std::holds_alternative<std::string>(answer));
  ::quorl::v1::Options options;
  ASSERT_TRUE(options.ParseFromString(std::get<std::string>(answer)));
  EXPECT_TRUE(options.is_partial());
  ASSERT_EQ(options.options_size(), 2);
  // The bar separates connection from model, so the one inside the ID "w|1" is escaped as %7C.
  EXPECT_EQ(options.options(0).value(), "w%7C1|m1");
  EXPECT_EQ(options.options(0).title(), "Work \xC2\xB7 Model One");
  EXPECT_EQ(options.options(1).value(), "w%7C1|m2");
  // The second model has an empty title, so its ID "m2" stands in.
  EXPECT_EQ(options.options(1).title(), "Work \xC2\xB7 m2");
}

TEST(ServiceTest, ServesOnlyItsTwoOperationsAndRefusesAPayloadThatDoesNotRead) {
  Served served;
  for (const char* operation : {"llm.chat", "llm.complete", "llm.reasoning"}) {
    auto answer = served.Call(operation, "");
    // Either a failure frame or a call error counts as a refusal here.
    EXPECT_FALSE(std::holds_alternative<std::string>(answer)) << operation;
  }
  // Each byte has its continuation bit set, so the first protobuf tag does not end and parsing
  // fails.
  auto answer = served.Call("acp.task", "\xff\xff\xff");
  ASSERT_TRUE(std::holds_alternative<::quorl::v1::ProviderFailure>(answer));
  EXPECT_EQ(std::get<::quorl::v1::ProviderFailure>(answer).kind(), ::quorl::v1::FAILURE_KIND_STOP);
  EXPECT_EQ(std::get<::quorl::v1::ProviderFailure>(answer).reason(), ::quorl::v1::FAILURE_REASON_INVALID_REQUEST);
}

TEST(ServiceTest, AnAgentNeedsEveryPart) {
  auto agent = Agent::New({.chat = std::make_unique<fakes::FakeChat>()});
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().Message(),
            "an answerer needs settings, a chat, the connections of llm.chat, the tools and a clock");
}

}  // namespace
}  // namespace quorl::plugins::agents_quorl::backend::service
