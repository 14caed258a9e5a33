// Plugin events and the debounced bus: one files-changed event handed to 50
// running test plugins through the events role (from the emission to the
// last delivery, the debounce left out by flushing the bus) against 50 direct
// event calls in a loop; the same event to 50 dormant plugins, each started
// for it, against 50 bare spawns with a ready line and one event call;
// publications a second on the bus; and the delay from a lone publication to
// its dispatch.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/signal.h"
#include "core/kernel/internal/adapter/plugin/events/events.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "core/kernel/internal/adapterlib/eventbus/bus.h"
#include "latency.h"
#include "plugin_host.h"
#include "platform/process.h"

namespace quorl::bench {
namespace {

namespace fs = std::filesystem;
namespace lifecycle = core::kernel::internal::adapter::plugin::lifecycle;
namespace supervision = core::kernel::internal::adapter::plugin::supervision;
namespace transport = core::kernel::internal::adapter::plugin::transport;
namespace process = core::kernel::internal::adapter::plugin::process;
namespace events = core::kernel::internal::adapter::plugin::events;
namespace eventbus = core::kernel::internal::adapterlib::eventbus;
using core::kernel::domain::plugin::Endpoint;
using core::kernel::domain::plugin::Holder;

// Copies of the test plugin that "onFilesChanged" starts, on the real clock,
// with the events role over them.
struct EventHost : Host {
  // Keeps pointers into the base Host: the plugin set through a lambda, the mode, the activation
  // and the clock. It must therefore never outlive the base.
  std::unique_ptr<events::Events> role;

  // The host wipes and refills its "events" folder when it is built, so two of these must not be
  // alive at once.
  explicit EventHost(int count) : Host(Ids(count), {"onFilesChanged"}, "events") {
    events::EventsRoles eventRoles;
    eventRoles.listEnabled = [this] { return set.ListEnabledPlugins(); };
    eventRoles.mode = &mode;
    eventRoles.activation = activation.get();
    eventbus::Options bus;
    bus.clock = &clock;
    role = std::make_unique<events::Events>(std::move(eventRoles), std::move(bus));
  }
  ~EventHost() { role.reset(); }  // before the host stops the plugins

  // Static because the constructor calls it to build the base, before the object exists. A count
  // of 3 gives bench.event0, bench.event1 and bench.event2. The ids must differ, since each one
  // names the folder its plugin is copied into.
  static std::vector<std::string> Ids(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back("bench.event" + std::to_string(i));
    return ids;
  }
};

void BM_EventFanOut(benchmark::State& state) {
  constexpr int kPlugins = 50;
  EventHost host(kPlugins);
  // Running, held by the benchmark so that they stay up.
  const Holder keep{"Bench", "", "", "keep"};
  // Clients and endpoints are gathered before the timing starts, so the direct loop pays for the
  // calls alone and not for activation or lookup.
  std::vector<std::pair<std::shared_ptr<transport::HttpClient>, Endpoint>> direct;
  for (const auto& plugin : host.set.ListEnabledPlugins()) {
    // Also starts the plugin, so every plugin is up before the first timed event. One that cannot
    // start ends the benchmark, because the two sides would no longer reach the same 50 plugins.
    auto held = host.activation->EnsureActive(base::Context::Background(), plugin.Manifest.ID, keep);
    if (!held) {
      state.SkipWithError(held.error().Message().c_str());
      return;
    }
    direct.emplace_back(host.sups->Clients().Get(*held), *held);
  }
  const std::vector<shared::note::domain::FileType> types = {
      {shared::note::domain::ContentType("text/markdown"), shared::note::domain::NoteType("note")}};
  RunPaired(
      state,
      [&]() -> base::Result<void> {
        host.role->EmitFilesChanged("v1", types);
        // Waits for the deliveries; without it the bus would still be holding the event for its
        // debounce when the timing ended.
        return host.role->GetEventBus()->Flush(base::Context::Background());
      },
      [&]() -> base::Result<void> {
        // The calls go out one after another, so this side is the sum of 50 single deliveries, and
        // the first failure stops it.
        for (auto& [client, endpoint] : direct) {
          QUORL_RETURN_IF_ERROR(
              transport::DeliverPluginEvent(base::Context::Background(), client, endpoint, "onFilesChanged:v1"));
        }
        return base::Ok();
      });
}
BENCHMARK(BM_EventFanOut)
    ->Name("PluginEvents.FanOutToFiftyRunning")
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EventFanOutDormant(benchmark::State& state) {
  constexpr int kPlugins = 50;
  EventHost host(kPlugins);
  const std::string program = std::string(QUORL_BENCH_BINARY_DIR) +
                              "/libs/core/kernel/internal/adapter/plugin/lifecycle/testing/quorl_test_plugin";
  const std::vector<shared::note::domain::FileType> types = {
      {shared::note::domain::ContentType("text/markdown"), shared::note::domain::NoteType("note")}};
  // Lives outside the timed step so that the cleanup can reach the processes even when that step
  // returns early with an error.
  std::vector<std::shared_ptr<platform::Process>> bare;
  // Each side has its own cleanup, which must leave nothing running: the plugins are stopped so
  // that the next event has to start them again, and the bare processes are killed and waited for.
  RunPairedWithCleanup(
      state,
      [&]() -> base::Result<void> {
        host.role->EmitFilesChanged("v1", types);
        QUORL_RETURN_IF_ERROR(host.role->GetEventBus()->Flush(base::Context::Background()));
        // A plugin that failed to start would make the run look faster, so a count other than 50
        // is an error instead of a time.
        if (host.sups->Clients().Count() != kPlugins) return base::Fail(base::NewError("not every plugin started"));
        return base::Ok();
      },
      [&] {
        (void)host.stopper->StopTargets(base::Context::Background(), host.stopper->TakeRunning(),
                                        std::chrono::milliseconds(10));
      },
      [&]() -> base::Result<void> {
        for (int i = 0; i < kPlugins; ++i) {
          platform::SpawnOptions options;
          options.program = program;
          // Port 0 lets the system choose a free port, so 50 processes can listen side by side.
          // The chosen port comes back in the ready line.
          options.args = {"--port=0"};
          QUORL_ASSIGN_OR_RETURN(auto spawned, platform::Spawn(options));
          // Recorded before any step that can fail, so the cleanup also ends a process whose
          // handshake or event call goes wrong.
          bare.push_back(spawned.process);
          // The process reads its token from standard input; the endpoint below carries the same
          // word, so the event call presents what the process was given.
          QUORL_RETURN_IF_ERROR(spawned.stdin_writer.WriteAll("token\n"));
          // Read one byte at a time up to the newline, so nothing past the ready line is consumed.
          // The loop also stops at end of stream or on a read error, because value_or turns an
          // error into 0.
          std::string line;
          char c;
          while (spawned.stdout_reader.Read(&c, 1).value_or(0) == 1 && c != '\n') line += c;
          const auto ready = lifecycle::ParseHandshake(line);
          const Endpoint endpoint{"127.0.0.1", ready.port, "token"};
          QUORL_RETURN_IF_ERROR(transport::DeliverPluginEvent(base::Context::Background(), transport::NewOneOffClient(),
                                                              endpoint, "onFilesChanged:v1"));
        }
        return base::Ok();
      },
      [&] {
        for (auto& process : bare) {
          (void)process->Kill();
          (void)process->Wait(base::Context::Background());
        }
        // Emptied so that the next cleanup handles only the processes of its own run.
        bare.clear();
      });
}
// Each side starts 50 processes per run, so the iteration count is fixed and small.
BENCHMARK(BM_EventFanOutDormant)
    ->Name("PluginEvents.FanOutToFiftyDormant")
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BusPublish(benchmark::State& state) {
  base::RealClock clock;
  eventbus::Options options;
  options.clock = &clock;
  // Declared after the clock it points to, so it is destroyed first.
  eventbus::Bus bus(options);
  // Four in-process subscribers, as the goal counts them.
  std::vector<base::Hold> unsubscribe;
  for (const char* pattern : {"", "on", "onFiles", "onTyping"}) {
    unsubscribe.push_back(
        bus.Subscribe(pattern, [](const base::Context&, const std::string&) -> base::Result<void> { return base::Ok(); }));
  }
  const std::vector<std::string> names = {"onFilesChanged:v1", "onIndexChanged:v1", "onTypingA", "onTypingB"};
  size_t i = 0;
  // Cycles through the four names in order, index 0, 1, 2, 3 and back to 0, so successive
  // publications differ in name.
  for (auto _ : state) bus.Publish(names[i++ % names.size()]);
  for (auto& stop : unsubscribe) stop.Release();
  // The total is divided by the elapsed time: 1,000,000 publications in half a second show as
  // 2,000,000 per second.
  state.counters["publications_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  (void)bus.Close(base::Context::Background());
}
BENCHMARK(BM_BusPublish)->Name("EventBus.PublishWithFourSubscribers")->UseRealTime();

void BM_BusDispatchDelay(benchmark::State& state) {
  base::RealClock clock;
  eventbus::Options options;
  options.clock = &clock;
  eventbus::Bus bus(options);
  // Guards dispatched, which the loop replaces and the handler fires.
  std::mutex mu;
  base::Signal dispatched;
  auto unsubscribe = bus.Subscribe("", [&](const base::Context&, const std::string&) -> base::Result<void> {
    std::lock_guard lock(mu);
    dispatched.Fire();
    return base::Ok();
  });
  RunTimed(state, [&]() -> base::Result<void> {
    base::Signal wait;
    {
      // A fresh signal is put in place before publishing, so an earlier firing cannot end this
      // wait and a quick dispatch cannot be missed. The copy shares its state with dispatched and
      // lets the wait happen without the lock, which the handler needs in order to fire.
      std::lock_guard lock(mu);
      dispatched = base::Signal();
      wait = dispatched;
    }
    // No Flush follows, so the measured delay includes the debounce.
    bus.Publish("onIndexChanged:v1");
    return wait.Wait(base::Context::Background());
  });
  // The handler refers to mu and dispatched, which are destroyed before the bus, so the
  // subscription has to end first.
  unsubscribe.Release();
}
BENCHMARK(BM_BusDispatchDelay)
    ->Name("EventBus.DispatchDelayAfterOnePublication")
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorl::bench
