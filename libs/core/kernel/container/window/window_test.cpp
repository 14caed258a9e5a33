/*
 * Checks how the window container joins its parts: the task list feed, the window service, the log
 * handler, the route table and the page restyler. Apart from one test that goes over HTTP, the
 * parts are called in process, and the test keeps hold of shared objects beneath them so that an
 * effect on one side can be read on the other. The HTTP test puts the routes behind a loopback
 * server, which covers paths and tracing too. LogFixture gives the log tests a level, a settings
 * writer and a clock they control.
 */
#include "core/kernel/container/window/window.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/testing/fake_clock.h"
#include "core/kernel/container/window/testing/settings_writes.h"
#include "core/kernel/port/logs/testing/level.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::container::window {
namespace {

namespace connect = shared::protocol::connect;
namespace page = adapter::window::page;
namespace v1 = quorl::v1;
using domain::settings::Setting;

TEST(TaskListTest, FeedsTheListAndTellsAnEndedWatchFromAQuietOne) {
  auto tasks = std::make_shared<usecase::tasks::Tasks>();
  auto list = NewTaskList(tasks);
  list->Set({.ID = "a", .Title = "A"});
  auto [watch_ctx, stop] = base::WithCancel(base::Context::Background());
  auto feed = list->Watch(watch_ctx);

  auto first = feed->Next(watch_ctx);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().ID, "a");

  // A quiet moment (the caller's short context ends) is not the end.
  {
    // No change is pending once the first list is read, so this Next can come back empty only
    // through the one-millisecond deadline. The timeout is a child of watch_ctx and leaves the
    // watch itself running.
    auto [beat, quiet] = base::WithTimeout(watch_ctx, std::chrono::milliseconds(1));
    EXPECT_FALSE(feed->Next(beat));
    quiet();
  }
  EXPECT_FALSE(feed->Closed());

  list->Remove("a");
  // Removing the sole task is a change like any other: the feed yields a present but empty list,
  // which callers must tell apart from no list at all.
  auto second = feed->Next(watch_ctx);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  EXPECT_FALSE(list->Cancel("a"));

  // The task list going away ends the watch though the caller still waits.
  tasks.reset();
  list.reset();
  // Background never ends, so Next can return here only because the task list is gone. A feed that
  // kept the list alive would leave this call waiting forever.
  EXPECT_FALSE(feed->Next(base::Context::Background()));
  EXPECT_TRUE(feed->Closed());
  stop();
}

TEST(TaskListTest, AnEndedWatchContextClosesTheFeed) {
  auto list = NewTaskList(std::make_shared<usecase::tasks::Tasks>());
  auto [watch_ctx, stop] = base::WithCancel(base::Context::Background());
  auto feed = list->Watch(watch_ctx);
  EXPECT_TRUE(feed->Next(watch_ctx));  // the current list at once
  stop();
  // Closed is asked without another Next in between, so the ended context alone must be enough to
  // close the feed.
  EXPECT_TRUE(feed->Closed());
}

// The window service holds the task list and the vault runtime it was built
// over, and lets both go with its last holder.
TEST(WindowCoreTest, TheWindowKeepsWhatItBorrowsUntilItGoes) {
  auto tasks = std::make_shared<usecase::tasks::Tasks>();
  auto runtime = std::make_shared<usecase::windowsession::Runtime>();
  runtime->SetVault(shared::note::domain::Vault{shared::note::domain::VaultID("01SHOWN"), "Shown", "/v"});
  std::weak_ptr<usecase::tasks::Tasks> tasks_alive = tasks;
  std::weak_ptr<usecase::windowsession::Runtime> runtime_alive = runtime;
  // Both pointers are moved in, since a strong reference left in the test would keep expired()
  // false at the end. The weak ones had to be taken first, because the move empties the locals.
  WindowCore core = NewWindowCore(std::move(tasks), std::move(runtime));
  std::shared_ptr<adapter::window::windowsvc::Window> window = core.window;
  // Dropping the rest of the core leaves this window as the one holder under test, so the calls
  // below show that it needs nothing else to stay usable.
  core = WindowCore{};

  v1::GetCurrentVaultRequest which;
  which.set_window("editor");
  auto shown = window->GetCurrentVault(base::Context::Background(), connect::Request(which));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->msg().vault(), "01SHOWN");
  bool cancelled = false;
  // The callback captures a local by reference and has to run before CancelTask returns, as the
  // flag is read straight after it.
  window->AddTask({.ID = "t", .Title = "T", .Cancel = [&] { cancelled = true; }});
  v1::CancelTaskRequest cancel;
  cancel.set_window("editor");
  cancel.set_id("t");
  EXPECT_TRUE(window->CancelTask(base::Context::Background(), connect::Request(cancel)));
  EXPECT_TRUE(cancelled);

  window.reset();
  EXPECT_TRUE(tasks_alive.expired());
  EXPECT_TRUE(runtime_alive.expired());
}

// Builds log handlers over one set of entries, kept level and settings writes. The references
// reach into kept and settings, so a test that sets level or fail changes what an already built
// handler sees. Members are initialised in declaration order, so kept and settings must stay
// declared above the references bound to them.
struct LogFixture {
  base::testing::FakeClock clock{base::Time::FromUnixMillis(7)};
  std::shared_ptr<usecase::logs::Entries> entries = std::make_shared<usecase::logs::Entries>();
  std::shared_ptr<port::logs::testing::KeptLevel> kept = [] {
    auto kept = std::make_shared<port::logs::testing::KeptLevel>();
    kept->level = domain::logs::Level::kWarning;
    return kept;
  }();
  std::shared_ptr<testing::WrittenSettings> settings = std::make_shared<testing::WrittenSettings>();
  domain::logs::Level& level = kept->level;
  std::vector<std::vector<Setting>>& written = settings->written;
  std::optional<base::Error>& fail = settings->fail;

  std::shared_ptr<adapter::window::logsvc::Handler> Handler(bool with_writes = true) {
    return NewLogHandler(Parts(with_writes));
  }
  LogParts Parts(bool with_writes = true) {
    LogParts parts;
    // The record gets a bare pointer to the kept level and so does not own it; the fixture's
    // shared pointer has to outlive the record's use.
    parts.record = std::make_shared<usecase::logs::Record>(entries, nullptr, kept.get(), clock);
    parts.watch = std::make_shared<usecase::logs::Watch>(entries, nullptr, clock);
    parts.level = kept;
    if (with_writes) parts.write_settings = settings;
    return parts;
  }
};

base::Result<connect::Response<v1::WriteLogResponse>> WriteLog(adapter::window::logsvc::Handler& handler,
                                                               v1::LogLevel level, std::string message) {
  connect::Request<v1::WriteLogRequest> request;
  request.mutable_msg()->set_level(level);
  request.mutable_msg()->set_message(std::move(message));
  return handler.WriteLog(base::Context::Background(), request);
}

TEST(LogHandlerTest, LevelIsReadFromAndStoredInTheSettings) {
  struct Case {
    v1::LogLevel requested;
    std::string json;
  };
  // The expected values are JSON text, hence the inner quotes. A request with no level given is
  // stored as info.
  const Case cases[] = {
      {v1::LOG_LEVEL_DEBUG, "\"debug\""},
      {v1::LOG_LEVEL_WARNING, "\"warning\""},
      {v1::LOG_LEVEL_ERROR, "\"error\""},
      {v1::LOG_LEVEL_UNSPECIFIED, "\"info\""},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps the list of writes at exactly one; a shared one would
    // add up across cases.
    LogFixture f;
    auto handler = f.Handler();
    connect::Request<v1::SetLogLevelRequest> request;
    request.mutable_msg()->set_level(c.requested);
    ASSERT_TRUE(handler->SetLogLevel(base::Context::Background(), request));
    ASSERT_EQ(f.written.size(), 1u);
    EXPECT_EQ(f.written[0], (std::vector<Setting>{{{"app", "logging", "level"}, c.json}})) << c.json;
  }

  LogFixture f;
  auto handler = f.Handler();
  auto got = handler->GetLogLevel(base::Context::Background(), connect::Request<v1::GetLogLevelRequest>());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->msg().level(), v1::LOG_LEVEL_WARNING);

  // The setting's failure comes back; without a settings write the level
  // cannot be set at all.
  f.fail = base::NewError("disk full");
  connect::Request<v1::SetLogLevelRequest> request;
  request.mutable_msg()->set_level(v1::LOG_LEVEL_DEBUG);
  // The handler was built before fail was set, yet it sees the failure because both share one
  // settings object. A failed write maps to kInternal, a handler with no writer to kUnavailable.
  auto failed = handler->SetLogLevel(base::Context::Background(), request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(connect::CodeOf(failed.error()), connect::Code::kInternal);
  auto refused = f.Handler(false)->SetLogLevel(base::Context::Background(), request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kUnavailable);
}

TEST(LogHandlerTest, RecordsAtTheSettingsLevelAndWatchesTheLog) {
  LogFixture f;
  auto handler = f.Handler();
  // The fixture starts at warning, so this info entry is left out, but the call still succeeds:
  // the sender is not told of the drop.
  ASSERT_TRUE(WriteLog(*handler, v1::LOG_LEVEL_INFO, "dropped"));
  ASSERT_TRUE(WriteLog(*handler, v1::LOG_LEVEL_ERROR, "kept"));
  f.level = domain::logs::Level::kDebug;  // read for every entry
  ASSERT_TRUE(WriteLog(*handler, v1::LOG_LEVEL_DEBUG, "now kept"));
  auto listed = f.entries->List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Message, "kept");
  EXPECT_EQ(listed[1].Message, "now kept");

  // The log's watch as the log service reads it: what is kept, then each
  // new entry.
  auto [ctx, stop] = base::WithCancel(base::Context::Background());
  // The Watch is a temporary that ends with this statement, so the queue has to work on without
  // it.
  auto queue = usecase::logs::Watch(f.entries, nullptr, f.clock).Execute(ctx);
  // Folds two kinds of emptiness into one: a Next that gives no batch and a batch that holds no
  // entries value both become nullopt.
  const auto pop = [&]() -> std::optional<std::vector<domain::logs::Entry>> {
    auto batch = queue.Next(ctx);
    return batch ? std::move(*batch) : std::nullopt;
  };
  auto first = pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 2u);
  ASSERT_TRUE(WriteLog(*handler, v1::LOG_LEVEL_ERROR, "later"));
  auto next = pop();
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ(next->front().Message, "later");
  stop();
  EXPECT_FALSE(pop());
}

TEST(WindowCoreTest, RoutesTraceIntoTheLogAndTheWindowReachesTheTaskList) {
  auto tasks = std::make_shared<usecase::tasks::Tasks>();
  WindowCore core = NewWindowCore(tasks, [] { return std::string("01VAULT"); });
  LogFixture f;
  // At debug, entries of that level and above are kept, so the counts below do not depend on the
  // fixture's warning level.
  f.level = domain::logs::Level::kDebug;
  const base::testing::FakeClock clock(base::Time::FromUnixMillis(9));
  auto routes = NewRoutes(core, {}, f.Parts(), clock);
  // Pins the size and order of the table: adding a route, or moving the window or log service,
  // must be matched here. The checks come before routes is moved into the page set.
  ASSERT_EQ(routes.size(), 16u);
  EXPECT_EQ(routes[2].service, core.window);
  EXPECT_EQ(routes.back().path, "/quorl.v1.LogService/");

  static const platform::embed::File kEmbedded[] = {{"pages/app/index.html", "<html><head></head></html>"}};
  page::PageSet set;
  set.gate = core.gate;
  set.routes = std::move(routes);
  set.files = platform::embed::Files(kEmbedded);
  // Built from set.files while set is still whole; the next statement moves set into the handler.
  auto fallback = std::move(page::NewInterfaceServer(set.files)).value();
  auto server = std::move(connect::LoopbackServer::Start(page::NewHandler(std::move(set), fallback))).value();
  auto http = connect::NewCurlClient();

  auto window = v1::quorlv1connect::NewWindowServiceClient(http, server->BaseUrl());
  connect::Request<v1::GetCurrentVaultRequest> current;
  current.mutable_msg()->set_window("editor");
  auto vault = window->GetCurrentVault(base::Context::Background(), current);
  ASSERT_TRUE(vault) << vault.error().Message();
  EXPECT_EQ(vault->msg().vault(), "01VAULT");

  // The window call is traced into the log; the log's own calls never are.
  auto log = v1::quorlv1connect::NewLogServiceClient(http, server->BaseUrl());
  connect::Request<v1::WriteLogRequest> write;
  write.mutable_msg()->set_level(v1::LOG_LEVEL_ERROR);
  write.mutable_msg()->set_message("from the page");
  ASSERT_TRUE(log->WriteLog(base::Context::Background(), write));
  auto listed = f.entries->List();
  // One entry is the trace of GetCurrentVault and one is the written message. Had the WriteLog
  // call been traced as well, there would be three.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(listed[0].Message.find("WindowService/GetCurrentVault"), std::string::npos) << listed[0].Message;
  EXPECT_EQ(listed[1].Message, "from the page");

  // The window's notices land in the run's task list.
  core.window->AddTask({.ID = "update index", .Title = "Update index"});
  // The core was given a copy of this shared pointer, so the test reads the very list the window
  // adds to.
  auto list = tasks->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, "update index");
  auto admitted = core.writes->AdmitWrite();
  ASSERT_TRUE(admitted);
  // An admitted write counts until it is released: 1 while held, then 0 again.
  EXPECT_EQ(core.writes->Count(), 1);
  admitted->Release();
  EXPECT_EQ(core.writes->Count(), 0);
}

TEST(RestyleTest, TheAppearanceGoesBeforeTheLastHeadAndClosesNothing) {
  const page::Restyler& restyle = AppearanceRestyler();
  const std::string page = "<html><head><title>q</title></head><body></body></html>";
  struct Case {
    page::Mode mode;
    std::string scheme;
  };
  for (const Case& c : {Case{page::Mode::kLight, "light"}, Case{page::Mode::kDark, "dark"},
                        Case{page::Mode::kBoth, "light dark"}}) {
    // The match runs from the scheme through the closing style tag to the head's end tag, so it
    // fixes the place of the insertion as well as its content.
    std::string out = restyle.Restyle(page, {.Mode = c.mode});
    EXPECT_NE(out.find("color-scheme: " + c.scheme + "; }</style>\n</head>"), std::string::npos) << out;
  }
  // The theme text carries its own closing style tag, which would end the element early and turn
  // the rest into live markup. The output must not hold that sequence, while the page around the
  // insertion stays unchanged.
  std::string out = restyle.Restyle(page, {.Mode = page::Mode::kDark, .ThemeCSS = "a{}</style><script>x()</script>",
                                           .InterfaceScale = 1.25});
  EXPECT_EQ(out.find("</style><script>"), std::string::npos) << out;
  EXPECT_NE(out.find("--quorl-interface-scale: 1.25"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("<html><head><title>q</title><style"));
  EXPECT_TRUE(out.ends_with("</head><body></body></html>"));
}

}  // namespace
}  // namespace quorl::core::kernel::container::window
