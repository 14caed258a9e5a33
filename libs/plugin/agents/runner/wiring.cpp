#include "plugin/agents/runner/wiring.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/threads.h"

namespace quorl::plugin::agents::runner {

std::unique_ptr<sdk::tools::Client> HostTools(const sdk::host::Hosts& hosts) {
  auto tools = hosts.Tools();
  if (!tools) return nullptr;
  return std::move(*tools);
}

sdk::health::Item MissingProgram(std::string_view text, std::string_view setting, std::string_view title) {
  sdk::health::Item item{.Key = std::string(kProgramHealthKey),
                         .Severity = sdk::health::Severity::kError,
                         .Text = std::string(text),
                         .Detail = "",
                         .Action = std::nullopt};
  if (!title.empty()) {
    item.Action = sdk::health::Action{.Command = "app:settings.open", .Values = {}, .Title = std::string(title)};
    if (!setting.empty()) item.Action->Values["setting"] = std::string(setting);
  }
  return item;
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

// The host's notice of the agent program, in step with whether it is on
// this computer. A look finds and sends under one lock, so looks that
// overlap send in order; only a change is sent, and a send that failed is
// tried again at the next look. A settings push answers at once: its look
// runs on a task of its own.
class ProgramWatch {
 public:
  // Without a client (no host endpoint) nothing is sent.
  ProgramWatch(std::shared_ptr<Mounted> mounted, std::optional<sdk::health::Client> client)
      : mounted_(std::move(mounted)), client_(std::move(client)) {}
  void Look(const base::Context& ctx) {
    std::lock_guard lock(mu_);
    if (!client_) return;
    const std::optional<sdk::health::Item> missing = mounted_->MissingProgram(ctx);
    const std::string text = missing ? missing->Text : "";
    if (sent_ == text) return;
    // The caller may give up; the notice still goes, within its own time.
    auto [limited, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
    auto sent = missing ? client_->Report(limited, *missing) : client_->Clear(limited, kProgramHealthKey);
    cancel();
    if (!sent) {
      std::fprintf(stderr, "report whether the agent program is installed: %s\n", sent.error().Message().c_str());
      return;
    }
    sent_ = text;
  }
  void LookSoon() {
    (void)threads_.Go([this](const base::Context& ctx) { Look(ctx); });
  }
  void End() { threads_.Close(); }

 private:
  std::shared_ptr<Mounted> mounted_;
  std::optional<sdk::health::Client> client_;
  std::mutex mu_;
  // The text last sent ("" for cleared); none before the first send.
  std::optional<std::string> sent_;
  base::Threads threads_;  // last: ended before what its tasks use
};

}  // namespace

base::Result<void> MountAdapter(
    sdk::server::Server& server, const sdk::host::Hosts& hosts,
    const std::function<base::Result<std::shared_ptr<Mounted>>(std::unique_ptr<sdk::tools::Client>)>& build) {
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<Mounted> mounted, build(HostTools(hosts)));
  std::optional<sdk::health::Client> health;
  if (auto client = hosts.Health()) health = std::move(*client);
  auto program = std::make_shared<ProgramWatch>(mounted, std::move(health));
  server.SetUpdateConfig([mounted, program](const sdk::server::ConfigValues& values) {
    mounted->Apply(values);
    program->LookSoon();
  });
  // The host asks for the connections found whenever a page lists them:
  // the notice is looked at then too, while the plugin runs for it.
  sdk::connection::Provider provider = mounted->Provider();
  if (auto detect = provider.find("connections.detected"); detect != provider.end()) {
    detect->second = [found = std::move(detect->second), program](const base::Context& ctx,
                                                                   const sdk::connection::Call& call,
                                                                   std::string_view payload,
                                                                   const sdk::connection::Send& send) {
      auto answer = found(ctx, call, payload, send);
      program->Look(ctx);
      return answer;
    };
  }
  sdk::connection::Mount(server, std::move(provider));
  // A task under way holds its provider call open, and the server lets its
  // calls end before it runs the closers: the runners close (cancelling
  // their tasks and the agents) as soon as the host asks the plugin to stop,
  // and the closer gives that close's result.
  auto closing = std::make_shared<Closing>(std::move(mounted));
  auto watch = std::make_shared<Watch>(server.Lifecycle().ShutdownTrigger(), closing);
  server.OnClose([closing, watch, program] {
    program->End();
    watch->End();
    return closing->Run();
  });
  return base::Ok();
}

}  // namespace quorl::plugin::agents::runner
