// A Server of this process for tests: its standard input and output are
// pipes, its signals are the test program's own, and it serves on a thread
// of its own. The test writes the token line (Start), or drives standard
// input itself, and waits for the result of ServeContext.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/io.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/server/server.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::plugin::sdk::server::testing {

inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct Pipe {
  int reader = -1;
  int writer = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      reader = fds[0];
      writer = fds[1];
    }
  }
  ~Pipe() {
    CloseReader();
    CloseWriter();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void CloseReader() {
    if (reader >= 0) ::close(reader);
    reader = -1;
  }
  void CloseWriter() {
    if (writer >= 0) ::close(writer);
    writer = -1;
  }
  void Write(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t n = ::write(writer, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }
  // One line without its line feed; nullopt at the end.
  std::optional<std::string> ReadLine() const {
    std::string line;
    for (char c = 0;;) {
      const ssize_t n = ::read(reader, &c, 1);
      if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
      if (c == '\n') return line;
      line += c;
    }
  }
};

class Serving {
 public:
  using Mount = std::function<base::Result<void>(Server&)>;
  // A plugin's mount function, as Run calls it.
  using HostsMount = std::function<base::Result<void>(Server&, const host::Hosts&)>;

  explicit Serving(Mount mount = {}, Options options = {})
      : Serving(mount ? HostsMount([mount](Server& s, const host::Hosts&) { return mount(s); }) : HostsMount(),
                std::move(options)) {}
  // The mount gets hosts: the process's own unless a test points them at a
  // fake host.
  explicit Serving(HostsMount mount, Options options = {}, host::Hosts hosts = host::Hosts::OfProcess())
      : hosts(std::move(hosts)) {
    // A token in the environment would win over the one the server reads;
    // the variable is put back after.
    env_.Set("QUORL_PLUGIN_TOKEN", std::nullopt);
    options.stdin_fd = in.reader;
    options.stdout_fd = out.writer;
    options.watch_signals = false;
    server = std::make_unique<Server>(0, std::move(options));
    if (mount) mounted = mount(*server, this->hosts);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    if (!mounted) return;
    thread_ = std::thread([this, ctx] {
      result = server->ServeContext(ctx);
      // A start that failed before its ready line ends the test's read of it.
      out.CloseWriter();
    });
  }
  ~Serving() {
    cancel_();
    in.CloseWriter();
    if (thread_.joinable()) thread_.join();
    // The server kept the token it read for this process: later tests start
    // without it.
    hostcall::SetProcessToken("");
  }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  // Writes the token line and reads the ready line; false when none came.
  bool Start(std::string tokenLine = std::string(kToken) + "\n") {
    in.Write(tokenLine);
    auto line = out.ReadLine();
    if (!line) return false;
    ready = *line;
    const size_t at = ready.find("port=");
    if (at == std::string::npos) return false;
    port = std::stoi(ready.substr(at + 5));
    return true;
  }
  // Waits for ServeContext to return.
  base::Result<void> Wait() {
    if (thread_.joinable()) thread_.join();
    return result;
  }
  void Cancel() { cancel_(); }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

  host::Hosts hosts;
  Pipe in;
  Pipe out;
  std::unique_ptr<Server> server;
  base::Result<void> mounted;
  base::Result<void> result;
  std::string ready;
  int port = 0;

 private:
  base::testing::ScopedEnv env_;
  base::CancelFunc cancel_;
  std::thread thread_;
};

inline std::shared_ptr<shared::protocol::connect::HttpClient> Http() {
  static const auto client = shared::protocol::connect::NewCurlClient();
  return client;
}

// Call options that send token, or no "Authorization" at all when empty.
inline std::vector<shared::protocol::connect::Option> WithToken(const std::string& token) {
  if (token.empty()) return {};
  return {shared::protocol::connect::WithInterceptors({shared::protocol::connect::NewBearerTokenSender(token)})};
}

inline std::unique_ptr<::quorl::v1::quorlv1connect::PluginLifecycleServiceClient> Lifecycle(
    const std::string& base, const std::string& token = kToken) {
  return ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceClient(Http(), base, WithToken(token));
}

// Pushes settings as the host does when they change.
inline void Configure(const std::string& base, const std::map<std::string, std::string>& values) {
  ::quorl::v1::ConfigureRequest configure;
  for (const auto& [k, v] : values) (*configure.mutable_values())[k] = v;
  auto done = Lifecycle(base)->Configure(base::Context::Background(),
                                         shared::protocol::connect::Request<::quorl::v1::ConfigureRequest>(configure));
  ASSERT_TRUE(done) << done.error().Message();
}

// Runs a file command as the host does; an empty answer when the call fails.
inline ::quorl::v1::RunCommandResponse RunCommand(const std::string& base, const std::string& command,
                                                  const std::string& path) {
  auto commands = ::quorl::v1::quorlv1connect::NewPluginCommandServiceClient(Http(), base, WithToken(kToken));
  ::quorl::v1::RunCommandRequest run;
  run.set_command(command);
  run.set_path(path);
  auto ran = commands->RunCommand(base::Context::Background(),
                                  shared::protocol::connect::Request<::quorl::v1::RunCommandRequest>(run));
  EXPECT_TRUE(ran) << ran.error().Message();
  return ran ? ran->msg() : ::quorl::v1::RunCommandResponse();
}

struct Reply {
  int status = 0;
  std::string contentType;
  std::string body;
};

// A plain HTTP request; headers as name and value pairs.
inline Reply Send(const std::string& method, const std::string& url, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  shared::protocol::connect::HttpClientRequest request;
  request.method = method;
  request.url = url;
  request.body = body;
  for (const auto& [name, value] : headers) request.header.Add(name, value);
  auto response = Http()->Do(base::Context::Background(), std::move(request));
  EXPECT_TRUE(response) << response.error().Message();
  if (!response) return {};
  Reply reply;
  reply.status = (*response)->status;
  reply.contentType = std::string((*response)->header.GetOr("Content-Type"));
  reply.body = base::ReadAll(**response, 1 << 20).value_or("");
  return reply;
}

inline std::pair<std::string, std::string> Bearer(const std::string& token = kToken) {
  return {"Authorization", "Bearer " + token};
}

}  // namespace quorl::plugin::sdk::server::testing
