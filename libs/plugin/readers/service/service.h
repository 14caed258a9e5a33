// A reader plugin's program: at the mount it connects to the host, has the
// reader's parts build their use cases and mount their API and routes, and
// then mounts the upkeep of the text versions over the parts' writer; the
// host's events go to the upkeep. The stop runs last to first: the upkeep's
// shown-vault wake, its follower and writer, then what the parts registered.
#pragma once

#include <concepts>
#include <memory>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "plugin/readers/hostclient/hostclient.h"
#include "plugin/readers/texts/texts.h"
#include "plugin/sdk/filetext/filetext.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugin::readers::service {

// What the parts hand the upkeep: the text writer, where failures nobody
// waits for go (lent by the parts, which outlive the upkeep), and the
// command's texts.
struct Composed {
  std::unique_ptr<sdk::filetext::Writer> Writer;
  const sdk::filetext::Reports* Report = nullptr;
  texts::CommandTexts Command;
};

// A reader's own parts: Compose builds them over the host's clients (lent;
// they outlive the parts) and mounts what they serve.
template <class P>
concept Parts = std::default_initializable<P> && requires(P& parts, sdk::server::Server& s, const hostclient::Host& host) {
  { parts.Compose(s, host) } -> std::same_as<base::Result<Composed>>;
};

template <Parts P>
class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  base::Result<void> Mount(sdk::server::Server& s, const sdk::host::Hosts& hosts) {
    QUORL_ASSIGN_OR_RETURN(host_, hostclient::Host::Open(hosts));
    QUORL_ASSIGN_OR_RETURN(Composed composed, parts_.Compose(s, *host_));
    texts_ = std::make_unique<texts::Upkeep>(*host_, std::move(composed.Writer), composed.Report);
    texts::Upkeep* upkeep = texts_.get();
    s.OnEvent([upkeep](const base::Context& ctx, std::string_view event) { return upkeep->HandleEvent(ctx, event); });
    return texts_->Mount(s, std::move(composed.Command));
  }

 private:
  std::unique_ptr<hostclient::Host> host_;
  P parts_;
  // Last, so that it goes first: its writer borrows from the parts.
  std::unique_ptr<texts::Upkeep> texts_;
};

// The program's whole run: one App, mounted by the server, taking the
// host's events.
template <Parts P>
int Run(int argc, char** argv) {
  App<P> app;  // outlives the server, which Run closes before it returns
  return sdk::server::Run(argc, argv,
                          [&app](sdk::server::Server& s, const sdk::host::Hosts& hosts) { return app.Mount(s, hosts); });
}

}  // namespace quorl::plugin::readers::service
