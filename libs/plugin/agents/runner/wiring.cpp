#include "plugin/agents/runner/wiring.h"

#include <mutex>
#include <thread>


namespace quorl::plugin::agents::runner {

std::unique_ptr<sdk::tools::Client> HostTools(const sdk::host::Hosts& hosts) {
  auto tools = hosts.Tools();
  if (!tools) return nullptr;
  return std::move(*tools);
}

namespace {

// The adapter's close, run once whoever asks first.
class Closing {
 public:
  explicit Closing(std::shared_ptr<Mounted> mounted) : mounted_(std::move(mounted)) {}
  base::Result<void> Run() {
    std::call_once(once_, [this] { result_ = mounted_->Close(); });
    return result_;
  }

 private:
  std::shared_ptr<Mounted> mounted_;
  std::once_flag once_;
  base::Result<void> result_;
};

// A task that waits for the host's shutdown request; ended and joined at the
// latest when the server lets go of its closers.
class Watch {
 public:
  Watch(base::Signal asked, std::shared_ptr<Closing> closing) {
    auto [watching, stop] = base::WithCancel(base::Context::Background());
    stop_ = stop;
    thread_ = std::thread([asked = std::move(asked), watching = watching, closing = std::move(closing)] {
      if (asked.Wait(watching)) (void)closing->Run();
    });
  }
  ~Watch() { End(); }
  void End() {
    stop_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  base::CancelFunc stop_;
  std::thread thread_;
};

}  // namespace

base::Result<void> MountAdapter(
    sdk::server::Server& server, const sdk::host::Hosts& hosts,
    const std::function<base::Result<std::shared_ptr<Mounted>>(std::unique_ptr<sdk::tools::Client>)>& build) {
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<Mounted> mounted, build(HostTools(hosts)));
  server.SetUpdateConfig([mounted](const sdk::server::ConfigValues& values) { mounted->Apply(values); });
  sdk::connection::Mount(server, mounted->Provider());
  // A task under way holds its provider call open, and the server lets its
  // calls end before it runs the closers: the runners close (cancelling
  // their tasks and the agents) as soon as the host asks the plugin to stop,
  // and the closer gives that close's result.
  auto closing = std::make_shared<Closing>(std::move(mounted));
  auto watch = std::make_shared<Watch>(server.Lifecycle().ShutdownTrigger(), closing);
  server.OnClose([closing, watch] {
    watch->End();
    return closing->Run();
  });
  return base::Ok();
}

}  // namespace quorl::plugin::agents::runner
