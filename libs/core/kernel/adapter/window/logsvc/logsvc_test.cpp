/*
 * Runs the handler behind a loopback server and calls it through the generated client over curl,
 * with the real record and watch use cases sharing one list of entries. A fake clock fixes the
 * entries' times, and a kept level stands behind both reading and setting the level. One test
 * follows writes and level changes, the other reads the stream.
 */
#include "core/kernel/adapter/window/logsvc/logsvc.h"

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/port/logs/testing/level.h"
#include "core/kernel/usecase/logs/logs.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::logsvc {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
namespace logs = usecase::logs;

// The order of the members matters. The references, the use cases and the server's handler point
// at members declared above them, and destruction in reverse order takes the client and server
// away before the ports the handler was lent.
struct Fixture {
  port::logs::testing::KeptLevel kept;
  Level& level = kept.level;
  std::optional<Level>& stored = kept.stored;
  std::shared_ptr<logs::Entries> entries = std::make_shared<logs::Entries>();
  // Entries are stamped with this time, which the stream test reads back as 42.
  base::testing::FakeClock clock{base::Time::FromUnixMillis(42)};
  logs::Record record{entries, nullptr, &kept, clock};
  logs::Watch watch{entries, nullptr, clock};
  std::unique_ptr<connect::LoopbackServer> server;
  std::unique_ptr<v1::quorlv1connect::LogServiceClient> client;

  // Passing false leaves set_level null, the case in which the level cannot be set.
  explicit Fixture(bool with_setter = true) {
    HandlerOptions options;
    options.watch = &watch;
    options.record = &record;
    options.level = &kept;
    if (with_setter) options.set_level = &kept;
    // Short, so a test waits about 30 ms for a heartbeat and not the default second.
    options.heartbeat = std::chrono::milliseconds(30);
    auto router = std::make_shared<connect::Router>();
    router->Mount(v1::quorlv1connect::NewLogServiceHandler(std::make_shared<Handler>(options)));
    server = std::move(connect::LoopbackServer::Start(router)).value();
    client = v1::quorlv1connect::NewLogServiceClient(connect::NewCurlClient(), server->BaseUrl());
  }
  base::Result<connect::Response<v1::WriteLogResponse>> Write(std::string source, std::string message,
                                                              v1::LogLevel level_ = v1::LOG_LEVEL_UNSPECIFIED) {
    connect::Request<v1::WriteLogRequest> request;
    request.mutable_msg()->set_source(source);
    request.mutable_msg()->set_message(message);
    request.mutable_msg()->set_level(level_);
    return client->WriteLog(base::Context::Background(), request);
  }
};

TEST(LogServiceTest, WritesLevelsAndRefusals) {
  Fixture f;
  ASSERT_TRUE(f.Write("", "from the page"));
  // Three blanks are not empty, so the handler does not put "window" here; the entry is listed
  // under "core" instead.
  ASSERT_TRUE(f.Write("   ", "blank source"));
  auto list = f.entries->List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Source, "window");
  EXPECT_EQ(list[1].Source, "core");
  EXPECT_EQ(list[0].Level, Level::kInfo);
  // A message of blanks counts as none, and the refusal reaches the client as an invalid argument.
  auto refused = f.Write("x", " ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kInvalidArgument);

  EXPECT_EQ(f.client->GetLogLevel(base::Context::Background(), {}).value().msg().level(), v1::LOG_LEVEL_INFO);
  connect::Request<v1::SetLogLevelRequest> set;
  set.mutable_msg()->set_level(v1::LOG_LEVEL_WARNING);
  ASSERT_TRUE(f.client->SetLogLevel(base::Context::Background(), set));
  // An info entry below the warning level is dropped without an error: the write succeeds and the
  // list stays at two.
  ASSERT_TRUE(f.Write("", "dropped", v1::LOG_LEVEL_INFO));
  EXPECT_EQ(f.entries->List().size(), 2u);
  // An unspecified level is not refused but stored as info, which also undoes the warning level
  // set above.
  set.mutable_msg()->set_level(v1::LOG_LEVEL_UNSPECIFIED);
  ASSERT_TRUE(f.client->SetLogLevel(base::Context::Background(), set));
  EXPECT_EQ(f.stored, Level::kInfo);

  Fixture bare(false);
  auto unavailable = bare.client->SetLogLevel(base::Context::Background(), set);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(connect::CodeOf(unavailable.error()), connect::Code::kUnavailable);
  EXPECT_EQ(connect::MessageOf(unavailable.error()), "logging settings are unavailable");
}

TEST(LogServiceTest, WatchStartsWithTheLogThenBeatsAndCarriesNewEntries) {
  Fixture f;
  ASSERT_TRUE(f.Write("", "before"));
  // Declared after the fixture, so the stream is destroyed before the client and server it runs
  // on.
  auto stream = std::move(f.client->WatchLogs(base::Context::Background(), {})).value();
  ASSERT_TRUE(stream->Receive());
  ASSERT_EQ(stream->Msg().entries_size(), 1);
  EXPECT_EQ(stream->Msg().entries(0).message(), "before");
  EXPECT_EQ(stream->Msg().entries(0).time_unix_ms(), 42);
  // Nothing was written since the first batch, so the next message is an empty beat.
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(stream->Msg().entries_size(), 0) << "a heartbeat";
  ASSERT_TRUE(f.Write("", "after"));
  // Further heartbeats may arrive before the entry, so messages are read until one carries it.
  // Reading stops there, which leaves that message in Msg() for the check below.
  ASSERT_TRUE(base::testing::Eventually([&] { return stream->Receive() && stream->Msg().entries_size() == 1; }));
  EXPECT_EQ(stream->Msg().entries(0).message(), "after");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::logsvc
