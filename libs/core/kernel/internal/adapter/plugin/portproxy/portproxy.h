// A TCP proxy for one loopback port: it accepts clients on the port while
// the program behind it may not run yet, asks its target for each accepted
// connection where to go (the target may start that program first), and
// copies bytes both ways until either side ends, passing a half close on.
// Every proxy's sockets run on the few threads of one Network, so open
// connections cost no threads of their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::internal::adapter::plugin::portproxy {

// "the target error was reported before": a target wraps a failure in it
// when the same failure was reported once already; the proxy stays quiet.
const base::Error& ErrTargetReported();

// Where one connection goes: "host:port" with a numeric host, and what to
// call once the forwarded connection is over (called exactly once).
struct Destination {
  std::string Address;
  std::function<void()> Release;
};

// Asked once per accepted connection, on a thread that may block.
using Target = std::function<base::Result<Destination>(const base::Context&)>;

// The waits between failed accepts: 5 ms, doubled after each further
// failure in a row, never more than a second.
inline constexpr std::chrono::milliseconds kFirstAcceptWait{5};
inline constexpr std::chrono::milliseconds kLongestAcceptWait{1000};

// The threads that run the sockets of the proxies opened on it. It outlives
// them: every proxy is closed before its network goes. One thread copies at
// loopback speed (a few system calls per buffer); more only spread many busy
// connections.
class Network {
 public:
  explicit Network(int threads = 1);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct Options {
  // The clock of the waits after failed accepts; the machine's when null.
  base::Clock* clock = nullptr;
  // For tests: asked before each accept; an error it gives stands for that
  // accept's outcome.
  std::function<std::error_code()> acceptFault;
  // The copy buffer of each direction of a connection starts small and
  // doubles each time a read fills more than half of it, up to the largest: quiet connections
  // stay cheap, bulk copies make few system calls.
  size_t firstBufferSize = 16 * 1024;
  size_t bufferSize = 256 * 1024;
};

class Proxy {
 public:
  // Binds address ("127.0.0.1:8765"; port 0 takes a free one) with
  // SO_REUSEADDR and starts accepting. Errors of no caller go to errors
  // (dropped when null), which must outlive the proxy.
  static base::Result<std::shared_ptr<Proxy>> Open(const base::Context& ctx, Network& network,
                                                   std::string_view address, Target target,
                                                   const domain::plugin::ErrorReport* errors, Options options = {});
  // Closes.
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // Closes the listener and every connection and waits for everything the
  // proxy runs, release functions included, so that the port can be bound
  // again at once. A second call does nothing.
  base::Result<void> Close();
  // The bound address, "127.0.0.1:<port>".
  std::string Address() const;
  int Port() const;

  struct Impl;

 private:
  explicit Proxy(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Splits "host:port" ("[::1]:80" too); the port must be 0 to 65535.
base::Result<std::pair<std::string, int>> SplitAddress(std::string_view address);

}  // namespace quorl::core::kernel::internal::adapter::plugin::portproxy
