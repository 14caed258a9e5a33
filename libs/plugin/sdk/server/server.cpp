#include "plugin/sdk/server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "base/flags.h"
#include "base/format.h"
#include "base/threads.h"
#include "plugin/sdk/server/logs/logs.h"
#include "plugin/sdk/server/routes.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugin::sdk::server {
namespace connect = shared::protocol::connect;
namespace v1c = ::quorl::v1::quorlv1connect;

QUORL_DEFINE_ERROR(ErrListenerOpen, kAlreadyExists, "the listener is already open")

namespace {

// The longest token line read. The host's token is 64 characters; a line
// without end must not take memory without bound.
constexpr size_t kMaxTokenLine = 64 * 1024;

base::Error SystemError(int err) { return base::NewError(std::strerror(err)); }

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// Writes all of text; false when the descriptor refuses it.
bool WriteFully(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<int> ParseDecimal(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct PortFlags {
  double port = 0;
};

base::FlagSet<PortFlags> PortFlagSet(std::string program) {
  base::FlagSet<PortFlags> flags(std::move(program), "[flags]");
  flags.Number("port", &PortFlags::port, "Port to listen on (default 0)");
  return flags;
}

// The one subscription to SIGINT, SIGTERM and SIGHUP (terminate, as a
// closed terminal asks) of the process: the handler writes the signal's
// number into a pipe that a watcher reads.
// A handler may run on any thread, and may still be writing when the
// subscription ends: the count of handlers under way lets the end wait for
// them before it closes the pipe (a descriptor closed under a write could be
// another file's by then).
std::atomic<int> g_signalWriter{-1};
std::atomic<int> g_signalHandlers{0};

extern "C" void OnStopSignal(int sig) {
  g_signalHandlers.fetch_add(1);
  const int fd = g_signalWriter.load();
  if (fd >= 0) {
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  g_signalHandlers.fetch_sub(1);
}

class SignalSubscription {
 public:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  SignalSubscription() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    reader_ = fds[0];
    writer_ = fds[1];
    g_signalWriter.store(writer_);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &old_[i]);
  }
  ~SignalSubscription() {
    if (reader_ < 0) return;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    g_signalWriter.store(-1);
    while (g_signalHandlers.load() != 0) std::this_thread::yield();
    ::close(reader_);
    ::close(writer_);
  }
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;
  int fd() const { return reader_; }

 private:
  int reader_ = -1;
  int writer_ = -1;
  struct sigaction old_[std::size(kSignals)] {};
};

// A pipe whose one write wakes every poll on it, so that watchers blocked on
// standard input or the signal pipe end when serving does.
class WakePipe {
 public:
  WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      reader_ = fds[0];
      writer_ = fds[1];
    }
  }
  ~WakePipe() {
    if (reader_ >= 0) ::close(reader_);
    if (writer_ >= 0) ::close(writer_);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  void Wake() {
    if (writer_ >= 0) (void)WriteFully(writer_, "x");
  }
  int fd() const { return reader_; }

 private:
  int reader_ = -1;
  int writer_ = -1;
};

// Reads what is left of a request's body when it is small; false when more
// than that is left or the read fails.
bool DrainSmallBody(connect::HttpRequest& request) {
  constexpr size_t kMaxDrained = 64 * 1024;
  if (!request.body) return true;
  char buffer[4096];
  for (size_t total = 0; total <= kMaxDrained;) {
    auto n = request.body->Read(buffer, sizeof(buffer));
    if (!n) return false;
    if (*n == 0) return true;
    total += *n;
  }
  return false;
}

// Passes everything on and remembers the status; a FileSender when the
// writer it wraps is one, so handlers that send files keep doing so.
template <bool kSendsFiles>
class StatusWriter;

template <>
class StatusWriter<false> : public connect::ResponseWriter {
 public:
  StatusWriter(connect::ResponseWriter& next, connect::FileSender*) : next_(next) {}
  connect::Headers& header() override { return next_.header(); }
  void WriteHeader(int status) override {
    if (!sent_) status_ = status;
    next_.WriteHeader(status);
  }
  base::Result<void> Write(std::string_view data) override {
    sent_ = true;
    return next_.Write(data);
  }
  base::Result<void> Flush() override {
    sent_ = true;
    return next_.Flush();
  }
  base::Result<void> Complete() override {
    sent_ = true;
    return next_.Complete();
  }
  int status() const { return status_; }

 protected:
  connect::ResponseWriter& next_;
  int status_ = 200;
  bool sent_ = false;
};

template <>
class StatusWriter<true> final : public StatusWriter<false>, public connect::FileSender {
 public:
  StatusWriter(connect::ResponseWriter& next, connect::FileSender* sender)
      : StatusWriter<false>(next, nullptr), sender_(sender) {}
  base::Result<void> SendFile(int fd, int64_t offset, int64_t length) override {
    sent_ = true;
    return sender_->SendFile(fd, offset, length);
  }

 private:
  connect::FileSender* sender_;
};

// Waits until fd can be read or wake fires; false for wake.
bool AwaitReadable(int fd, int wake) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // the read that follows reports it
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

// What ends serving: the first cause raised, or a failure of serving.
struct Server::StopState {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  bool serveEnded = false;
  base::Error serveErr;

  void Raise() {
    {
      std::lock_guard lock(mu);
      stopped = true;
    }
    cv.notify_all();
  }
  void ServeFailed(base::Error err) {
    {
      std::lock_guard lock(mu);
      if (!stopped) serveEnded = true;
      serveErr = std::move(err);
      stopped = true;
    }
    cv.notify_all();
  }
};

// In front of the route table: holds requests back until serving has begun,
// counts those in progress so the grace period can wait for them, and turns
// new ones away once stopping.
class Server::Gate final : public connect::HttpHandler {
 public:
  explicit Gate(std::shared_ptr<Routes> routes) : routes_(std::move(routes)) {}

  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    bool admitted = false;
    {
      std::lock_guard lock(mu_);
      if (state_ == State::kOpen) {
        ++running_;
        admitted = true;
      }
    }
    if (!admitted) {
      response.header().Set("Content-Type", "text/plain; charset=utf-8");
      response.header().Set("Connection", "close");
      response.WriteHeader(503);
      (void)response.Write("the plugin is not serving\n");
      return;
    }
    int status = 200;
    if (auto* sender = dynamic_cast<connect::FileSender*>(&response)) {
      StatusWriter<true> writer(response, sender);
      routes_->ServeHTTP(request, writer);
      status = writer.status();
    } else {
      StatusWriter<false> writer(response, nullptr);
      routes_->ServeHTTP(request, writer);
      status = writer.status();
    }
    // The whole answer, its end included, goes out before the request counts
    // as done, so that a stop right after (the host's Shutdown) does not cut
    // it off. Refusals (a wrong token, an unknown path) are left to the server
    // as they are: their bodies may be unread, and the server keeps the
    // connection usable only for an answer it sends itself. What a served
    // request left of a small body is read first, for the same reason; a
    // large rest is left to the server, which closes the connection.
    if (status < 400 && DrainSmallBody(request)) (void)response.Complete();
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    cv_.notify_all();
  }

  void Open() {
    std::lock_guard lock(mu_);
    if (state_ == State::kWaiting) state_ = State::kOpen;
  }
  // Turns new requests away and waits for those in progress; false when some
  // still run after grace.
  bool Drain(std::chrono::milliseconds grace) {
    std::unique_lock lock(mu_);
    state_ = State::kStopping;
    return cv_.wait_for(lock, grace, [this] { return running_ == 0; });
  }

 private:
  enum class State { kWaiting, kOpen, kStopping };
  std::shared_ptr<Routes> routes_;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::kWaiting;
  size_t running_ = 0;
};

base::Result<int> ParsePort(std::span<const std::string> args) {
  QUORL_ASSIGN_OR_RETURN(auto parsed, PortFlagSet("plugin").Parse(args));
  const double flag = parsed.options.port;
  if (flag != static_cast<double>(static_cast<int>(flag))) {
    return base::Fail(base::Errorf("invalid value %s for flag -port: not an integer", base::FormatFloat(flag)));
  }
  if (flag != 0) return static_cast<int>(flag);
  // A flag of 0 leaves the choice to the variable, and with neither the
  // system chooses.
  const char* env = std::getenv(hostcall::kPluginPortVar);
  if (!env) return 0;
  return ParseDecimal(env).value_or(0);
}

std::string Usage(std::string_view program) { return PortFlagSet(std::string(program)).Usage(); }

std::string FormatReadyLine(int port, std::span<const ListenerPort> listeners) {
  std::string line = "QUORL_READY port=" + std::to_string(port);
  for (const auto& listener : listeners) line += " listener." + listener.name + "=" + std::to_string(listener.port);
  line += '\n';
  return line;
}

Server::Server(int port, Options options)
    : port_(port),
      options_(std::move(options)),
      auth_(std::make_shared<AuthInterceptor>()),
      routes_(std::make_shared<Routes>()),
      gate_(std::make_shared<Gate>(routes_)),
      stop_(std::make_shared<StopState>()) {
  Register(v1c::NewPluginLifecycleServiceHandler(NewLifecycleHandler(lifecycle_), HandlerOptions()));
}

Server::~Server() {
  if (http_) http_->Close();
  for (auto& listener : listeners_) {
    if (listener->fd >= 0) ::close(listener->fd);
  }
}

void Server::AddRoute(std::string_view pattern, std::shared_ptr<connect::HttpHandler> handler) {
  if (auto added = routes_->Add(pattern, std::move(handler)); !added && !routeErr_) routeErr_ = added.error();
}

void Server::Register(std::string_view pattern, std::shared_ptr<connect::HttpHandler> handler) {
  AddRoute(pattern, std::move(handler));
}

std::vector<connect::Option> Server::HandlerOptions() const { return {connect::WithInterceptors({auth_})}; }

void Server::RegisterRoute(std::string_view pattern, std::shared_ptr<connect::HttpHandler> handler) {
  AddRoute("GET /plugin/" + std::string(pattern), auth_->RequireToken(std::move(handler)));
}

API Server::NewAPI(std::string_view service) {
  base::Error err;
  if (service.empty() || service.find_first_of("/ {}") != std::string_view::npos) {
    err = base::Errorf("server: invalid API service name %q", service);
  }
  return API(this, std::string(service), std::move(err));
}

int Server::Port() const { return http_ ? actualPort_ : port_; }

base::Result<int> Server::Listen() {
  if (http_) return actualPort_;
  if (port_ < 0 || port_ > 65535) {
    return base::Fail(base::Errorf("listen on 127.0.0.1:%d: %w", port_, base::NewError("port out of range")));
  }
  connect::LoopbackServer::Options options;
  options.host = "127.0.0.1";
  options.port = static_cast<uint16_t>(port_);
  options.header_timeout = options_.read_header_timeout;
  options.on_stop = [stop = stop_](const base::Error& err) { stop->ServeFailed(err); };
  auto started = connect::LoopbackServer::Start(gate_, options);
  if (!started) return base::Fail(base::Errorf("listen on 127.0.0.1:%d: %w", port_, started.error()));
  http_ = std::move(*started);
  actualPort_ = http_->port();
  return actualPort_;
}

base::Result<int> Server::OpenListener(std::string_view name) {
  for (const auto& listener : listeners_) {
    if (listener->name == name) return base::Fail(base::Errorf("open listener %s: %w", name, ErrListenerOpen()));
  }
  auto fail = [&](int err) { return base::Fail(base::Errorf("open listener %s: %w", name, SystemError(err))); };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  auto listener = std::make_shared<Listener>(Listener{std::string(name), ntohs(address.sin_port), fd});
  listeners_.push_back(listener);
  OnClose([listener]() -> base::Result<void> {
    const int owned = std::exchange(listener->fd, -1);
    if (owned < 0 || ::close(owned) == 0 || errno == EBADF) return base::Ok();  // closed already: no error
    return base::Fail(base::Errorf("close listener %s: %w", listener->name, SystemError(errno)));
  });
  return fd;
}

std::vector<ListenerPort> Server::Listeners() const {
  std::vector<ListenerPort> ports;
  for (const auto& listener : listeners_) ports.push_back({listener->name, listener->port});
  return ports;
}

void Server::OnEvent(EventHandler handler) { onEvent_ = std::move(handler); }

void Server::OnClose(Closer closer) { closers_.push_back(std::move(closer)); }

base::Result<void> Server::Close() {
  std::call_once(closeOnce_, [this] {
    for (auto it = closers_.rbegin(); it != closers_.rend(); ++it) {
      if (auto closed = (*it)(); !closed) closeErr_ = base::Join({closeErr_, closed.error()});
    }
  });
  return base::ToResult(closeErr_);
}

base::Result<void> Server::ReadToken() {
  if (token_.empty() && options_.stdin_fd >= 0) {
    // One byte per read, so that nothing after the line leaves the stream.
    std::string line;
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(options_.stdin_fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(base::Errorf("read auth token: %w", SystemError(errno)));
      if (n == 0 || byte == '\n') break;
      if (line.size() == kMaxTokenLine) {
        return base::Fail(base::Errorf("read auth token: %w",
                                       base::Errorf("the token line is longer than %d bytes", kMaxTokenLine)));
      }
      line += byte;
    }
    token_ = std::string(TrimSpace(line));
  }
  auth_->SetToken(token_);
  if (token_.empty()) return base::Fail(base::NewError("empty auth token"));
  // Host clients made from now on carry the token from standard input,
  // whatever the variable held before; it stays in memory only, so that no
  // program this one starts can inherit it.
  hostcall::SetProcessToken(token_);
  return base::Ok();
}

base::Error Server::CloseListener() {
  if (http_) http_->Close();  // a server closed already is no error
  return {};
}

base::Result<void> Server::ServeContext(const base::Context& ctx) {
  // Mounted here rather than by OnEvent, so that a mount function may give
  // its handler at any point and a server given none keeps no event service.
  if (onEvent_ && !eventsMounted_) {
    eventsMounted_ = true;
    // Through the server's own copy, the one that goes last.
    Register(v1c::NewPluginEventServiceHandler(
        NewEventHandler([this](const base::Context& c, std::string_view event) { return onEvent_(c, event); }),
        HandlerOptions()));
  }
  base::Error err = routeErr_;
  if (!err) {
    if (auto served = WaitAndStop(ctx); !served) err = served.error();
  }
  err = base::Join({err, CloseListener()});
  if (auto closed = Close(); !closed) err = base::Join({err, closed.error()});
  return base::ToResult(err);
}

base::Result<void> Server::WaitAndStop(const base::Context& ctx) {
  QUORL_RETURN_IF_ERROR(ReadToken());
  QUORL_RETURN_IF_ERROR(Listen());
  // Subscribed before the ready line, so that a signal the host sends as
  // soon as it has read the line finds the server listening for it.
  std::unique_ptr<SignalSubscription> signals;
  if (options_.watch_signals) signals = std::make_unique<SignalSubscription>();
  gate_->Open();
  if (!WriteFully(options_.stdout_fd, FormatReadyLine(actualPort_, Listeners()))) {
    return base::Fail(base::Errorf("write ready line: %w", SystemError(errno)));
  }

  StopState& stop = *stop_;
  WakePipe wake;
  {
    base::Threads watchers;  // closed before the pipes they poll
    if (options_.stdin_fd >= 0) {
      // Reads and drops what follows the token; the end of input (the host
      // has gone) stops the server.
      watchers.Go([&stop, fd = options_.stdin_fd, wakeFd = wake.fd()](const base::Context&) {
        for (;;) {
          if (!AwaitReadable(fd, wakeFd)) return;
          char byte = 0;
          const ssize_t n = ::read(fd, &byte, 1);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            stop.Raise();
            return;
          }
        }
      });
    }
    if (signals && signals->fd() >= 0) {
      watchers.Go([&stop, fd = signals->fd(), wakeFd = wake.fd()](const base::Context&) {
        if (AwaitReadable(fd, wakeFd)) stop.Raise();
      });
    }
    watchers.Go([&stop, trigger = lifecycle_.ShutdownTrigger()](const base::Context& taskCtx) {
      if (trigger.Wait(taskCtx)) stop.Raise();
    });
    auto onDone = ctx.OnDone([&stop] { stop.Raise(); });

    bool serveEnded = false;
    base::Error serveErr;
    {
      std::unique_lock lock(stop.mu);
      stop.cv.wait(lock, [&stop] { return stop.stopped; });
      serveEnded = stop.serveEnded;
      serveErr = stop.serveErr;
    }
    onDone.Stop();
    wake.Wake();
    watchers.Close();

    if (serveEnded) {
      // Serving failed by itself: no grace, the way out at once.
      if (serveErr) return base::Fail(base::Errorf("serve: %w", serveErr));
      return base::Ok();
    }
  }
  // The grace counts from the stop cause, whatever the context says now.
  if (!gate_->Drain(options_.shutdown_timeout)) {
    return base::Fail(base::Errorf("shutdown: %w", base::ErrDeadlineExceeded()));
  }
  return base::Ok();
}

namespace {

int Report(const base::Error& failure, int stderrFd) {
  base::Error err = failure;
  if (auto client = logs::NewClientFromEnv()) {
    // Bounded, so a host that does not answer cannot hold the exit.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
    if (auto written = (*client)->Write(ctx, static_cast<int>(logs::Level::kError), err.Message()); !written) {
      err = base::Join({err, written.error()});
    }
    cancel();
  }
  return WriteFully(stderrFd, "server error: " + err.Message() + "\n") ? 1 : 2;
}

}  // namespace

int Run(int argc, char** argv, Server::MountFunc mount, Options options) {
  // A write to a peer that has gone fails instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string program = argc > 0 ? argv[0] : "plugin";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto port = ParsePort(args);
  if (!port) {
    const bool help = base::Is(port.error(), base::ErrHelp());
    const std::string text = (help ? "" : port.error().Message() + "\n") + Usage(program);
    const bool written = WriteFully(2, text.ends_with('\n') ? text : text + "\n");
    return help && written ? 0 : 2;
  }
  Server server(*port, std::move(options));
  // The token before the mount function, so that the host clients it makes
  // carry it: the host hands it over on standard input only.
  base::Result<void> result = server.ReadToken();
  const host::Hosts hosts = host::Hosts::OfProcess();
  if (result) result = mount(server, hosts);
  if (result) result = server.Serve();
  if (result) return 0;
  return Report(result.error(), 2);
}

}  // namespace quorl::plugin::sdk::server
