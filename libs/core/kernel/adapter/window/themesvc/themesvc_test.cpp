// The theme service end to end: the page handler on loopback HTTP, the real
// theme use cases over a temporary themes folder followed through inotify,
// and the appearance in a real settings file. Only the heartbeat's clock is
// a fake.
#include "core/kernel/adapter/window/themesvc/themesvc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/settings/settings_port.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/testing/serve.h"
#include "core/kernel/internal/adapter/themefiles/themefiles.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/usecase/settings/settings.h"
#include "core/kernel/usecase/theme/theme.h"
#include "platform/watch/inotify.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::themesvc {
namespace {

namespace fs = std::filesystem;
namespace ks = kernel::adapter::settings;
namespace dt = domain::theme;
namespace themefiles = internal::adapter::themefiles;
namespace theme = usecase::theme;
using base::testing::Eventually;
using namespace std::chrono_literals;

const base::Context kCtx = base::Context::Background();

// Fills the refresher slot of WriteSettings; these tests read settings back through the service or
// the file, so nothing has to be told of a write.
struct NoRefresh final : port::settings::SettingRefresher {
  void Refresh() override {}
};

// Counts the watches running, to see one end with its page.
class CountedChanges final : public port::theme::ThemeChanges {
 public:
  CountedChanges(const port::theme::ThemeChanges& watch, std::atomic<int>& running)
      : watch_(watch), running_(running) {}
  // The count drops only after the wrapped watch has returned, so zero means that the use case has
  // really ended, not just that it was asked to.
  base::Result<void> Execute(const base::Context& ctx, const Send& send) const override {
    ++running_;
    auto watched = watch_.Execute(ctx, send);
    --running_;
    return watched;
  }

 private:
  const port::theme::ThemeChanges& watch_;
  std::atomic<int>& running_;
};

// Builds the whole chain, from settings store and themes folder through the use cases to a served
// page and a client. The parts hold plain pointers to one another, so the order of the members
// matters: each is declared after what it points to, and is therefore built later and destroyed
// earlier.
class ThemeServiceTest : public ::testing::Test {
 protected:
  // The catalog gets files_ twice, once for presets and once for own themes, and null for plugin
  // themes. The list therefore holds presets and the files of the temporary folder, and no test
  // here sees a plugin theme.
  ThemeServiceTest()
      : store_(folder_.MakeStore(folder_.Declared())),
        port_(&store_, folder_.app()),
        check_({.codec = &codec_, .declared = folder_.Declared()}),
        write_(&check_, &port_, &refresh_),
        appearance_(&port_, &codec_, &write_),
        files_(themefiles::Files::OpenAt(themes_.Path("themes").string(), {.hub = &hub_}).files),
        catalog_({&files_, &files_, nullptr}) {}

  void SetUp() override {
    Put("Dusk.css", ":root { color-scheme: dark; }");
    // The two pairs are the interface and the text bounds. They differ at both ends, so the checks
    // for 0.5 and 1.5 in the list test would notice if the pairs were swapped.
    get_ = std::make_unique<theme::GetThemes>(theme::GetThemes::Options{
        &catalog_, &appearance_, nullptr, &scales_, {0.5, 2}, {0.75, 1.5}});
    read_ = std::make_unique<theme::ReadTheme>(&catalog_);
    write_theme_ = std::make_unique<theme::WriteAppearance>(
        theme::WriteAppearance::Options{&catalog_, &appearance_, nullptr, &scales_});
    watch_ = std::make_unique<theme::WatchThemes>(theme::WatchThemes::Options{.catalog = &catalog_, .own = &files_});
    // The service is given the counting wrapper and not watch_ itself; that is how watching_
    // learns of each watch.
    counted_ = std::make_unique<CountedChanges>(*watch_, watching_);
    ServiceParts parts;
    parts.uses = {.list = get_.get(), .sheets = read_.get(), .appearance = write_theme_.get(), .changes = counted_.get()};
    // The keepalive keeps its default of one second, so advancing this clock by 1s makes one beat
    // due.
    parts.clock = &clock_;
    page::PageSet set;
    set.session = nullptr;
    set.gate = gate_;
    set.routes = page::MountWindowServices(*gate_, {});
    set.themes = std::make_shared<Service>(std::move(parts));
    server_ = page::testing::Serve(std::move(set));
    client_ = v1::quorlv1connect::NewThemeServiceClient(connect::NewCurlClient(), server_->BaseUrl());
  }
  // Closed while the use cases and the clock still live, since calls in flight reach them through
  // plain pointers.
  void TearDown() override { server_->Close(); }

  void Put(const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed before Put returns; truncation
    // makes a second Put replace the text.
    std::ofstream(themes_.Path("themes/" + name), std::ios::binary | std::ios::trunc) << text;
  }
  // Gives the answer's error text: empty when the write was accepted, the reason when it was
  // refused. A failed RPC gives "no answer" and fails the test as well, so it cannot pass for
  // either.
  std::string Write(const std::string& name, v1::Mode mode, std::optional<double> scale = std::nullopt) {
    connect::Request<v1::WriteAppearanceRequest> request;
    request.mutable_msg()->set_name(name);
    request.mutable_msg()->set_mode(mode);
    if (scale) request.mutable_msg()->set_interface_scale(*scale);
    auto answer = client_->WriteAppearance(kCtx, request);
    EXPECT_TRUE(answer) << answer.error().Message();
    return answer ? answer->msg().error() : "no answer";
  }
  // A watch stream, open once the answer's headers came: they travel with
  // the first message, which here is the first beat.
  std::unique_ptr<connect::ClientStream<v1::WatchThemesResponse>> Watch() {
    // Opening blocks until the first beat is sent, and that beat needs the clock moved. It
    // therefore runs on another thread while this one drives the clock.
    auto opening = std::async(std::launch::async, [this] { return client_->WatchThemes(kCtx, {}); });
    // The clock may move only once the heartbeat has set its timer. Advanced too early, the timer
    // would start from the later time, no beat would come and opening.get() would hang.
    EXPECT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
    clock_.Advance(1s);
    auto stream = opening.get();
    EXPECT_TRUE(stream) << stream.error().Message();
    return stream ? std::move(*stream) : nullptr;
  }
  v1::ListThemesResponse List() {
    auto listed = client_->ListThemes(kCtx, {});
    EXPECT_TRUE(listed) << listed.error().Message();
    return listed ? listed->msg() : v1::ListThemesResponse();
  }

  base::testing::TempTree themes_{{base::testing::Folder("themes")}};
  ks::testing::SettingsFolder folder_;
  ks::Store store_;
  ks::StorePort port_;
  ks::ValueCodec codec_;
  usecase::settings::CheckSettings check_;
  NoRefresh refresh_;
  usecase::settings::WriteSettings write_;
  usecase::settings::StoredAppearance appearance_;
  // Uses the machine's real inotify, so changes arrive in their own time and the tests wait for
  // them.
  internal::adapterlib::watchhub::Hub hub_{std::make_shared<platform::watch::Inotify>()};
  themefiles::Files files_;
  theme::Catalog catalog_;
  theme::Scales scales_;
  base::testing::FakeClock clock_;
  // Atomic because the server's threads change it while the test thread reads it.
  std::atomic<int> watching_{0};
  std::unique_ptr<theme::GetThemes> get_;
  std::unique_ptr<theme::ReadTheme> read_;
  std::unique_ptr<theme::WriteAppearance> write_theme_;
  std::unique_ptr<theme::WatchThemes> watch_;
  std::unique_ptr<CountedChanges> counted_;
  std::shared_ptr<gate::Gate> gate_ = gate::Gate::Make();
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<v1::quorlv1connect::ThemeServiceClient> client_;
};

TEST_F(ThemeServiceTest, ListsEachOriginAndReadsAStyleSheet) {
  const auto listed = List();
  // A theme missing from the list reads as the enum's zero value, so its check fails with a plain
  // mismatch.
  std::map<std::string, v1::Origin> origins;
  for (const auto& t : listed.themes()) origins[t.name()] = t.origin();
  EXPECT_EQ(origins["preset:quorl"], v1::ORIGIN_PRESET);
  EXPECT_EQ(origins["mine:Dusk"], v1::ORIGIN_MINE);
  // Nothing has been written to the settings yet, so these are the values the use case falls back
  // on.
  EXPECT_EQ(listed.applied(), "preset:quorl");
  EXPECT_EQ(listed.mode(), v1::MODE_SYSTEM);
  EXPECT_EQ(listed.interface_scale_bounds().min(), 0.5);
  EXPECT_EQ(listed.text_scale_bounds().max(), 1.5);

  connect::Request<v1::ReadThemeRequest> read;
  read.mutable_msg()->set_name("mine:Dusk");
  EXPECT_EQ(client_->ReadTheme(kCtx, read).value().msg().css(), ":root { color-scheme: dark; }");

  // The last three show that an unknown name, an empty one and one in the wrong case are all
  // unspecified.
  const std::pair<std::string, v1::Origin> cases[] = {
      {"preset", v1::ORIGIN_PRESET}, {"mine", v1::ORIGIN_MINE}, {"plugin", v1::ORIGIN_PLUGIN},
      {"shared", v1::ORIGIN_UNSPECIFIED}, {"", v1::ORIGIN_UNSPECIFIED}, {"Preset", v1::ORIGIN_UNSPECIFIED}};
  for (const auto& [origin, wire] : cases) EXPECT_EQ(OriginOf(origin), wire) << origin;
}

TEST_F(ThemeServiceTest, AppearanceWritesKeepWhatTheyDoNotGive) {
  // 1.25 lies inside the interface bounds of 0.5 to 2. The file's text after this write is what
  // the refusals below are measured against.
  ASSERT_EQ(Write("mine:Dusk", v1::MODE_DARK, 1.25), "");
  const std::string written = folder_.Read();

  // Refusals are answers and leave the file as it was.
  EXPECT_EQ(Write("mine:Dusk", v1::MODE_UNSPECIFIED), "mine:Dusk: which half of a pair to read was not said");
  // The wording belongs to the use case, so only the presence of a reason is checked.
  EXPECT_FALSE(Write("mine:Nowhere", v1::MODE_LIGHT).empty());
  EXPECT_EQ(folder_.Read(), written);

  ASSERT_EQ(Write("preset:quorl", v1::MODE_LIGHT), "");
  const auto listed = List();
  EXPECT_EQ(listed.applied(), "preset:quorl");
  EXPECT_EQ(listed.mode(), v1::MODE_LIGHT);
  EXPECT_EQ(listed.interface_scale(), 1.25) << "no scale given: the stored one stays";
}

TEST_F(ThemeServiceTest, AWatchBeatsWhileIdleAndNamesAChangedStyleSheet) {
  auto stream = Watch();
  ASSERT_TRUE(stream);
  // This is the beat that Watch let through to open the stream; it has to be read before the next
  // one.
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(stream->Msg().names_size(), 0);
  // The heartbeat sets a new timer only after its last message went out, so a pending timer means
  // it is ready for the next second.
  ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
  clock_.Advance(1s);
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(stream->Msg().names_size(), 0);

  // The beats come from a thread of their own, so they tell nothing of the
  // folder's watch: a file changed before it is placed is never heard of.
  ASSERT_TRUE(Eventually([&] { return !hub_.PlacedWatches().empty(); }));
  Put("Dusk.css", "a { color: red; }");
  // The clock stands still from here on, so no beat can come in between and the next message has
  // to be the change.
  ASSERT_TRUE(stream->Receive());
  ASSERT_EQ(stream->Msg().names_size(), 1);
  EXPECT_EQ(stream->Msg().names(0), "mine:Dusk");
}

TEST_F(ThemeServiceTest, ADroppedPageEndsTheWatchAndItsUseCase) {
  auto stream = Watch();
  ASSERT_TRUE(stream);
  ASSERT_EQ(watching_, 1);
  stream->Close();
  // The next beats find the stream gone (or the server ends the call first).
  ASSERT_TRUE(Eventually([&] {
    // The clock moves only when a beat is waiting for it. A beat sent to the closed stream fails,
    // which cancels the watch's context; the use case then returns and the count falls to zero.
    if (clock_.PendingTimers() > 0) clock_.Advance(1s);
    return watching_ == 0;
  }));
}

TEST_F(ThemeServiceTest, ThemesThatCannotBeFollowedAnswerUnavailable) {
  // Presets alone: neither own themes nor plugin themes can be followed.
  theme::Catalog presets({&files_, nullptr, nullptr});
  const theme::WatchThemes watch(theme::WatchThemes::Options{.catalog = &presets});
  ServiceParts parts;
  parts.uses.changes = &watch;
  // This clock is never advanced, so no beat goes out and the outcome is the use case's alone.
  parts.clock = &clock_;
  page::PageSet set;
  set.gate = gate_;
  set.routes = page::MountWindowServices(*gate_, {});
  set.themes = std::make_shared<Service>(std::move(parts));
  auto server = std::move(connect::LoopbackServer::Start(page::NewHandler(
                              std::move(set), connect::HandlerFunc([](auto&, auto& response) {
                                connect::WriteNotFound(response);
                              }))))
                    .value();
  auto client = v1::quorlv1connect::NewThemeServiceClient(connect::NewCurlClient(), server->BaseUrl());
  // The refusal may show when the stream is opened or only at the first Receive, depending on when
  // the client learns of it. Both are accepted, and the code is checked on whichever error came.
  auto opened = client->WatchThemes(kCtx, {});
  base::Error err = opened ? base::Error() : opened.error();
  if (opened) {
    EXPECT_FALSE((*opened)->Receive());
    err = (*opened)->Err();
  }
  EXPECT_EQ(connect::CodeOf(err), connect::Code::kUnavailable);
  // Closed before the end of the test, because the service points to watch and presets, which are
  // locals here.
  server->Close();
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::themesvc
