// The processor time that idle page watches cost: 10 health, 10 process,
// 10 settings and 10 theme watches held open through the page handler over
// loopback HTTP, nothing changing, over a window of 60 seconds (or the
// seconds QUORL_BENCH_IDLE_SECONDS gives), beside the same window of an
// idle process. Their heartbeats are all they should cost: the goal is
// about zero.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/healthsvc/healthsvc.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/pluginsvc/pluginsvc.h"
#include "core/kernel/adapter/window/settingssvc/settingssvc.h"
#include "core/kernel/adapter/window/themesvc/themesvc.h"
#include "core/kernel/internal/adapter/settingevents/port_subscriber.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/internal/adapter/settingevents/testing/source.h"
#include "core/kernel/internal/adapter/themefiles/themefiles.h"
#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/usecase/pluginprocess/pluginprocess.h"
#include "core/kernel/usecase/settings/settings.h"
#include "core/kernel/usecase/theme/theme.h"
#include "platform/watch/inotify.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace {

namespace kernel = quorl::core::kernel;
namespace connect = quorl::shared::protocol::connect;
namespace page = kernel::adapter::window::page;
namespace v1 = quorl::v1;
using quorl::base::Context;

// Sets the number of streams for each of the four kinds of watch, so the watches counter reads 4 *
// 10 = 40 when all of them open.
constexpr int kEach = 10;

// No process runs, and none ever starts.
class NoProcesses final : public kernel::port::plugin::Processes {
 public:
  std::vector<kernel::domain::plugin::Process> ListProcesses() const override { return {}; }
  std::shared_ptr<kernel::port::plugin::ChangeQueue> WatchProcesses(const quorl::base::Context&) override {
    // Nothing here keeps or fills the queue, so a watch on it never sees a process change.
    return std::make_shared<kernel::port::plugin::ChangeQueue>(1);
  }
};

// Unset, zero, negative or non-numeric values all give 60 seconds, because atoi returns 0 for text
// without leading digits: "5" gives 5, "abc" and "-5" give 60. Both benchmarks call this, so their
// windows have the same length.
std::chrono::seconds Window() {
  const char* given = std::getenv("QUORL_BENCH_IDLE_SECONDS");
  const int seconds = given != nullptr ? std::atoi(given) : 60;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// Adds user and system time of the whole process, all threads included, so the server's work and
// that of the reading clients are counted together. With 1 s 250,000 µs of user time and 0 s
// 50,000 µs of system time it returns 1.25 + 0.05 = 1.3. A single value means little; callers
// subtract two readings.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Keeps reading a stream on a thread of its own until it ends.
template <typename Stream>
std::thread Drain(std::unique_ptr<Stream> stream) {
  // The thread owns the stream, which therefore lives as long as the loop that reads it. The
  // caller must join the thread, and has to end the stream first or the join keeps waiting.
  return std::thread([s = std::move(stream)] {
    while (s->Receive()) {
    }
  });
}

// The real chain behind the four watches, from the event sources up to the HTTP server. Members
// point at one another by raw pointer and reference, so their order matters: each is declared
// after what it uses, and the object must stay at its address. Moving hub below files, for
// example, would hand out a pointer to a hub not yet built.
struct Window_ {
  quorl::base::testing::TempTree tree{{quorl::base::testing::Folder("themes")}};
  kernel::internal::adapterlib::healthitems::Items health;
  NoProcesses processes;
  quorl::base::RealClock clock;
  std::shared_ptr<kernel::usecase::pluginprocess::WatchProcesses> process_watch =
      std::make_shared<kernel::usecase::pluginprocess::WatchProcesses>(
          kernel::usecase::pluginprocess::Deps{.processes = &processes, .health = &health, .clock = &clock});
  kernel::internal::adapter::settingevents::Events events;
  // A settings file with no values.
  kernel::internal::adapter::settingevents::testing::ScriptedSource source = [this] {
    kernel::internal::adapter::settingevents::testing::ScriptedSource s;
    // Reads tree when it is called, not when it is set up, through the captured this.
    s.path = [this]() -> quorl::base::Result<std::string> { return tree.Path("quorl.json").string(); };
    return s;
  }();
  kernel::internal::adapter::settingevents::Feed feed{
      kernel::internal::adapter::settingevents::FeedOptions{.events = &events, .source = &source}};
  kernel::internal::adapterlib::watchhub::Hub hub{std::make_shared<quorl::platform::watch::Inotify>()};
  kernel::internal::adapter::themefiles::Files files =
      kernel::internal::adapter::themefiles::Files::OpenAt(tree.Path("themes").string(), {.hub = &hub}).files;
  kernel::usecase::theme::Catalog catalog{{&files, &files, nullptr}};
  kernel::usecase::theme::WatchThemes theme_changes{
      kernel::usecase::theme::WatchThemes::Options{.catalog = &catalog, .own = &files}};
  kernel::usecase::settings::WatchSettingChanges setting_changes{feed};
  std::shared_ptr<kernel::adapter::window::gate::Gate> gate = kernel::adapter::window::gate::Gate::Make();
  // Declared last so that it is destroyed first, before the sources its handlers point to. Stays
  // null when the start fails.
  std::unique_ptr<connect::LoopbackServer> server;

  // Gives each handler just the part its watch reads from and leaves the rest at their defaults,
  // since the benchmark calls nothing but the four watches.
  Window_() {
    kernel::adapter::window::healthsvc::HandlerParts health_parts;
    health_parts.uses.notices = &health;
    kernel::adapter::window::pluginsvc::HandlerParts plugin_parts;
    plugin_parts.processes = process_watch.get();
    kernel::adapter::window::settingssvc::HandlerParts settings_parts;
    settings_parts.uses.watch = &setting_changes;
    kernel::adapter::window::themesvc::ServiceParts theme_parts;
    theme_parts.uses.changes = &theme_changes;
    page::WindowServices services;
    services.plugin_health = std::make_shared<kernel::adapter::window::healthsvc::Handler>(std::move(health_parts));
    services.plugin = std::make_shared<kernel::adapter::window::pluginsvc::Handler>(std::move(plugin_parts));
    services.settings = std::make_shared<kernel::adapter::window::settingssvc::Handler>(std::move(settings_parts));
    page::PageSet set;
    set.gate = gate;
    // The routes are mounted on the same gate that the page set holds. Themes do not go through
    // this call; their service is set on the page set directly.
    set.routes = page::MountWindowServices(*gate, std::move(services));
    set.themes = std::make_shared<kernel::adapter::window::themesvc::Service>(std::move(theme_parts));
    auto started = connect::LoopbackServer::Start(page::NewHandler(
        std::move(set), connect::HandlerFunc([](auto&, auto& response) { connect::WriteNotFound(response); })));
    // A constructor has no result to return, so a failed start shows as a null server, which the
    // benchmark checks before it uses the URL.
    if (started) server = std::move(*started);
  }
};

void BM_IdleWindowWatches(benchmark::State& state) {
  Window_ w;
  if (!w.server) {
    state.SkipWithError("no server");
    return;
  }
  const auto http = connect::NewCurlClient();
  const std::string url = w.server->BaseUrl();
  for (auto _ : state) {
    auto [ctx, cancel] = quorl::base::WithCancel(Context::Background());
    std::vector<std::thread> readers;
    auto health = v1::quorlv1connect::NewPluginHealthServiceClient(http, url);
    auto plugin = v1::quorlv1connect::NewPluginServiceClient(http, url);
    auto settings = v1::quorlv1connect::NewSettingsServiceClient(http, url);
    auto themes = v1::quorlv1connect::NewThemeServiceClient(http, url);
    for (int i = 0; i < kEach; ++i) {
      // A watch that fails to open is left out without stopping the run; the watches counter then
      // shows fewer than 40.
      if (auto s = health->WatchHealth(ctx, {})) readers.push_back(Drain(std::move(*s)));
      if (auto s = plugin->WatchPluginProcesses(ctx, {})) readers.push_back(Drain(std::move(*s)));
      if (auto s = settings->WatchSettings(ctx, {})) readers.push_back(Drain(std::move(*s)));
    }
    // A theme watch answers its headers with its first beat, a second in.
    std::vector<std::thread> openers;
    // Guards readers while the openers add to it at the same time. The loop above needs no lock,
    // as no opener runs yet.
    std::mutex mu;
    for (int i = 0; i < kEach; ++i) {
      // One thread per theme watch lets the waits for the first beat overlap: ten take about one
      // second together instead of ten in a row.
      openers.emplace_back([&, ctx = ctx] {
        if (auto s = themes->WatchThemes(ctx, {})) {
          std::lock_guard lock(mu);
          readers.push_back(Drain(std::move(*s)));
        }
      });
    }
    // Once these are joined, every stream has been opened or has failed, so the cost of opening
    // stays out of the measured window and readers belongs to this thread alone again.
    for (auto& t : openers) t.join();
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(Window());
    state.counters["cpu_seconds"] = ProcessCpuSeconds() - before;
    state.counters["watches"] = static_cast<double>(readers.size());
    // Has to come before the joins: the readers loop until their streams end, and with nothing
    // changing it is the cancelled context that ends them.
    cancel();
    for (auto& t : readers) t.join();
  }
}
// One iteration already lasts the whole window, and the counters are assigned, not summed, so
// further iterations would overwrite them. The result to read is cpu_seconds; the time column
// covers opening and closing the watches as well.
BENCHMARK(BM_IdleWindowWatches)->Iterations(1)->Unit(benchmark::kSecond);

// The baseline to hold against cpu_seconds of the row above. It takes the same two readings around
// the same sleep, with no Window_ alive, so the difference is what the watches and their server
// use.
void BM_IdleProcess(benchmark::State& state) {
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(Window());
    state.counters["cpu_seconds"] = ProcessCpuSeconds() - before;
  }
}
BENCHMARK(BM_IdleProcess)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
