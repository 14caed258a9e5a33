// A plugin backend for the launch tests. It speaks the real start protocol:
// the token from standard input, the lifecycle and event services on
// 127.0.0.1:0 behind "Authorization: Bearer <token>", the named listeners,
// the ready line, and an exit when standard input ends.
//
// Variables that steer it:
//   QUORL_TEST_DUMP=<file>        writes argv, cwd, environment, descriptors,
//                                 the token line, pid, pgid and nice before
//                                 the ready line; <file>.calls counts calls
//   QUORL_TEST_LOG_LINES=<n>      n log lines before the ready line
//   QUORL_TEST_LONG_LINE=<kib>    one line of that many KiB before it
//   QUORL_TEST_READY=none         never prints a ready line (keeps running)
//   QUORL_TEST_READY_DELAY_MS=<n> waits before the ready line
//   QUORL_TEST_READY_LINE=<text>  prints this instead ("{port}" is the port)
//   QUORL_TEST_EXIT_AFTER_READY=<code>  exits with code right after it
//   QUORL_TEST_SEGV_AFTER_READY=1 crashes right after it, answering no call
//   QUORL_TEST_LISTENERS=a,b      opens these listeners (each answers a line)
//   QUORL_TEST_LISTENER_MODE=http the listeners read each request to the
//                                 client's half close, then answer
//                                 "HTTP/1.0 200 OK" with a 256 KiB body
//                                 that begins "got <n> bytes\n" and close
//   QUORL_TEST_LISTENER_MODE=sink the listeners read to the half close and
//                                 answer "<n>\n" (the bytes read)
//   QUORL_TEST_PROTOCOL=<n>       the protocol Ping reports (1)
//   QUORL_TEST_FLOOD_MB=<n>       writes n MB to standard output after ready
//   QUORL_TEST_IGNORE_SHUTDOWN=1  answers Shutdown but keeps running
//   QUORL_TEST_IGNORE_SIGTERM=1   ignores SIGTERM
//   QUORL_TEST_GRANDCHILD=1       starts "sleep 1000" holding its stdout
//   QUORL_TEST_ESCAPE=<file>      starts "sleep 1000" in a session of its own
//                                 twice: as its child, and through a shell
//                                 that exits (an orphan); appends
//                                 "direct=<pid>" and "orphan=<pid>" to file
//   QUORL_TEST_SPAWNS=<file>      appends "pid=<pid>" to file at each start
//   QUORL_TEST_CONFIGURE=unimplemented  Configure answers unimplemented
//   QUORL_TEST_CONFIGURE=refuse:<text>  Configure fails with that message
//   QUORL_TEST_CONFIGURE=refuse    Configure fails with the value "refusal"
//                                  of the pushed settings, when not empty
//   QUORL_TEST_CONFIGURE_DELAY_MS=<n>   Configure takes that long
//   QUORL_TEST_CONFIGURE_LOG=<file>     appends "begin <id>" and "end <id>"
//                                       around each Configure
//   QUORL_TEST_CONFIGURE_GATE=<file>    Configure waits until file exists
//   QUORL_TEST_COMMAND=<code>[:<text>]  RunCommand answers that error code
//                                       and message (default: code 0, the
//                                       message "ran <command>", the path
//                                       as opened path)
//   QUORL_TEST_COMMAND=unimplemented    RunCommand answers unimplemented
//   QUORL_TEST_COMMAND_DELAY_MS=<n>     RunCommand takes that long
//   QUORL_TEST_COMMAND_LOG=<file>       appends one line per RunCommand:
//                                       command, path, arguments sorted as
//                                       name=value, item id and paths
//   QUORL_TEST_EVENTS=<file>      appends "<id> <event>" for each DeliverEvent
//   QUORL_TEST_EVENT_DELAY_MS=<n> DeliverEvent takes that long
//   QUORL_TEST_DEAF_AFTER_PING=1  closes its server soon after the first Ping
//                                 and keeps running, listening to nobody
//   QUORL_TEST_GATE=<file>        the route /plugin/gated sends "first\n",
//                                 waits until file exists, then "second\n"
//   QUORL_TEST_HOST_SCRIPT=<file> a client of the host endpoint: once file
//                                 exists it runs its calls against
//                                 127.0.0.1:$QUORL_HOST_PORT with its own
//                                 token, one a line, "<procedure> <JSON>" in
//                                 the Connect JSON form ("@Name: value" lines
//                                 add a header to the next call), and writes
//                                 "<procedure> <status> <body>" for each to
//                                 <file>.out, whole, once all have answered;
//                                 two more kinds of line:
//                                 "!watch <procedure> <JSON>" opens that
//                                 server stream (a move watch) and counts
//                                 its messages, writing "<procedure> watching
//                                 <status>"; "!until <text> <procedure>
//                                 <JSON>" calls the procedure again after
//                                 each message of the watched stream until
//                                 its body holds text (or the stream ends)
//                                 and writes the last answer, "<procedure>
//                                 <status> <body>", with " after <n>" moves
// servers/scripted_servers.cpp adds the scripted plugin services that the
// host's bridges call, with variables of their own.
// It serves HTTP routes under /plugin/ behind its token: /plugin/gated (see
// above), /plugin/big?mb=<n> (n MiB of "z" in 64 KiB pieces),
// /plugin/redirect (302 to /plugin/elsewhere) and any other path an echo of
// its request line and headers, with a cookie and a policy of its own. It
// also serves the service "<id>.EchoService": Echo (unary JSON) and
// EchoStream (a server stream of three messages), each echoing the same.
// Each variable may be given for one plugin alone: QUORL_TEST_<NAME>__<id>
// (the plugin id with every byte but letters and digits as "_") wins over
// QUORL_TEST_<NAME>, so one test can start differently behaving plugins.
// The event "crash" makes it crash, "exit" makes it exit with code 3.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "base/io.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

extern char** environ;

// The scripted servers of servers/scripted_servers.h, declared here: this
// file belongs to no library that could name that one.
namespace quorl::testplugin {
void MountScriptedServers(quorl::shared::protocol::connect::Router& router,
                          const std::vector<quorl::shared::protocol::connect::Option>& guard,
                          std::function<std::string(const char* name)> env);
}  // namespace quorl::testplugin

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace v1 = quorl::v1;
namespace q1c = quorl::v1::quorlv1connect;

std::string Env(const char* name) {
  const char* id = std::getenv("QUORL_PLUGIN_ID");
  if (id != nullptr && std::string_view(name).starts_with("QUORL_TEST_")) {
    std::string own = std::string(name) + "__";
    for (const char* p = id; *p != '\0'; ++p) own += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    if (const char* v = std::getenv(own.c_str()); v != nullptr) return v;
  }
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

int EnvInt(const char* name, int fallback) {
  const std::string v = Env(name);
  return v.empty() ? fallback : std::atoi(v.c_str());
}

// The server, for a plugin that stops listening (QUORL_TEST_DEAF_AFTER_PING).
connect::LoopbackServer* served = nullptr;

std::mutex callsMu;
int pings = 0, shutdowns = 0, configures = 0, events = 0;

void WriteCalls() {
  const std::string dump = Env("QUORL_TEST_DUMP");
  if (dump.empty()) return;
  std::lock_guard lock(callsMu);
  std::ofstream(dump + ".calls.tmp") << "ping=" << pings << "\nshutdown=" << shutdowns << "\nconfigure=" << configures
                                     << "\nevent=" << events << "\n";
  std::filesystem::rename(dump + ".calls.tmp", dump + ".calls");
}

void Count(int& counter) {
  {
    std::lock_guard lock(callsMu);
    ++counter;
  }
  WriteCalls();
}

// Dies of SIGSEGV at once, past any handler a sanitizer may have installed.
[[noreturn]] void Crash() {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGSEGV, &dfl, nullptr);
  ::raise(SIGSEGV);
  std::_Exit(139);
}

class Lifecycle final : public q1c::UnimplementedPluginLifecycleServiceHandler {
 public:
  quorl::base::Result<connect::Response<v1::PingResponse>> Ping(const quorl::base::Context&,
                                                                const connect::Request<v1::PingRequest>&) override {
    // The host may ping before the main thread got to its crash.
    if (!Env("QUORL_TEST_SEGV_AFTER_READY").empty()) Crash();
    Count(pings);
    if (!Env("QUORL_TEST_DEAF_AFTER_PING").empty()) {
      // After the answer has gone out.
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        served->Close();
      }).detach();
    }
    v1::PingResponse r;
    r.set_status("ok");
    r.set_protocol(EnvInt("QUORL_TEST_PROTOCOL", 1));
    return connect::Response<v1::PingResponse>(r);
  }
  quorl::base::Result<connect::Response<v1::ShutdownResponse>> Shutdown(
      const quorl::base::Context&, const connect::Request<v1::ShutdownRequest>&) override {
    Count(shutdowns);
    if (Env("QUORL_TEST_IGNORE_SHUTDOWN").empty()) {
      // Answer first, then go.
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::_Exit(0);
      }).detach();
    }
    v1::ShutdownResponse r;
    r.set_success(true);
    return connect::Response<v1::ShutdownResponse>(r);
  }
  quorl::base::Result<connect::Response<v1::ConfigureResponse>> Configure(
      const quorl::base::Context&, const connect::Request<v1::ConfigureRequest>& request) override {
    Count(configures);
    const std::string log = Env("QUORL_TEST_CONFIGURE_LOG");
    const std::string id = Env("QUORL_PLUGIN_ID");
    if (!log.empty()) std::ofstream(log, std::ios::app) << "begin " << id << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(EnvInt("QUORL_TEST_CONFIGURE_DELAY_MS", 0)));
    if (const std::string gate = Env("QUORL_TEST_CONFIGURE_GATE"); !gate.empty()) {
      while (!std::filesystem::exists(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!log.empty()) std::ofstream(log, std::ios::app) << "end " << id << "\n";
    const std::string mode = Env("QUORL_TEST_CONFIGURE");
    if (mode == "unimplemented") return quorl::base::Fail(connect::UnimplementedError("quorl.v1.PluginLifecycleService.Configure"));
    if (mode == "refuse") {
      auto refusal = request.msg().values().find("refusal");
      if (refusal != request.msg().values().end() && !refusal->second.empty()) {
        return quorl::base::Fail(connect::NewError(connect::Code::kFailedPrecondition, refusal->second));
      }
    }
    if (mode.starts_with("refuse:")) {
      return quorl::base::Fail(connect::NewError(connect::Code::kFailedPrecondition, mode.substr(7)));
    }
    const std::string dump = Env("QUORL_TEST_DUMP");
    if (!dump.empty()) {
      std::ofstream out(dump + ".configure");
      out << request.msg().plugin_id() << "\n" << request.msg().configuration_json() << "\n";
      std::map<std::string, std::string> values(request.msg().values().begin(), request.msg().values().end());
      for (const auto& [key, value] : values) out << "value=" << key << "=" << value << "\n";
    }
    v1::ConfigureResponse r;
    r.set_success(true);
    return connect::Response<v1::ConfigureResponse>(r);
  }
};

class Events final : public q1c::UnimplementedPluginEventServiceHandler {
 public:
  quorl::base::Result<connect::Response<v1::DeliverEventResponse>> DeliverEvent(
      const quorl::base::Context&, const connect::Request<v1::DeliverEventRequest>& request) override {
    Count(events);
    std::this_thread::sleep_for(std::chrono::milliseconds(EnvInt("QUORL_TEST_EVENT_DELAY_MS", 0)));
    if (const std::string log = Env("QUORL_TEST_EVENTS"); !log.empty()) {
      // One write per line, so plugins sharing the file never interleave.
      const std::string line = Env("QUORL_PLUGIN_ID") + " " + request.msg().event() + "\n";
      std::lock_guard lock(callsMu);
      std::ofstream(log, std::ios::app) << line << std::flush;
    }
    if (request.msg().event() == "crash") Crash();
    if (request.msg().event() == "exit") std::_Exit(3);
    return connect::Response<v1::DeliverEventResponse>();
  }
};

class Commands final : public q1c::UnimplementedPluginCommandServiceHandler {
 public:
  quorl::base::Result<connect::Response<v1::RunCommandResponse>> RunCommand(
      const quorl::base::Context& ctx, const connect::Request<v1::RunCommandRequest>& request) override {
    const auto& msg = request.msg();
    if (const std::string log = Env("QUORL_TEST_COMMAND_LOG"); !log.empty()) {
      std::string line = "command=" + msg.command() + " path=" + msg.path() + " arguments=";
      std::map<std::string, std::string> arguments(msg.arguments().begin(), msg.arguments().end());
      for (const auto& [name, value] : arguments) line += name + "=" + value + ";";
      line += " item=" + msg.item_id() + " paths=";
      for (const auto& path : msg.paths()) line += path + ";";
      std::lock_guard lock(callsMu);
      std::ofstream(log, std::ios::app) << line << "\n";
    }
    const std::string mode = Env("QUORL_TEST_COMMAND");
    if (mode == "unimplemented") return UnimplementedPluginCommandServiceHandler::RunCommand(ctx, request);
    for (int waited = 0; waited < EnvInt("QUORL_TEST_COMMAND_DELAY_MS", 0); waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    v1::RunCommandResponse r;
    if (mode.empty()) {
      r.set_message("ran " + msg.command());
      r.set_opened_path(msg.path());
    } else {
      const size_t colon = mode.find(':');
      r.set_error(static_cast<v1::CommandErrorCode>(std::atoi(mode.substr(0, colon).c_str())));
      if (colon != std::string::npos) r.set_message(mode.substr(colon + 1));
    }
    return connect::Response<v1::RunCommandResponse>(r);
  }
};

// The request line and the headers, one a line, as the plugin received them.
std::string EchoOf(const connect::HttpRequest& request) {
  std::string out = request.method + " " + request.path + (request.query.empty() ? "" : "?" + request.query) + "\n";
  for (const auto& [name, value] : request.header.fields()) out += name + ": " + value + "\n";
  return out;
}

bool HasToken(const connect::HttpRequest& request, const std::string& token) {
  return request.header.GetOr("Authorization") == "Bearer " + token;
}

// What a plugin answers that the page must never get.
void AddPluginOwn(connect::ResponseWriter& response) {
  response.header().Set("Set-Cookie", "a=1");
  response.header().Set("Content-Security-Policy", "default-src *");
}

void ServeRoutes(connect::HttpRequest& request, connect::ResponseWriter& response, const std::string& token) {
  if (!HasToken(request, token)) {
    response.WriteHeader(401);
    (void)response.Write("the token names no running plugin\n");
    return;
  }
  AddPluginOwn(response);
  response.header().Set("X-Plugin-Route", "yes");
  if (request.path == "/plugin/gated") {
    (void)response.Write("first\n");
    if (!response.Flush()) return;
    const std::string gate = Env("QUORL_TEST_GATE");
    while (!gate.empty() && !std::filesystem::exists(gate) && !request.context.Done()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)response.Write("second\n");
    return;
  }
  if (request.path == "/plugin/big") {
    const int mb = request.query.starts_with("mb=") ? std::atoi(request.query.c_str() + 3) : 1;
    response.header().Set("Content-Type", "application/octet-stream");
    const std::string piece(64 * 1024, 'z');
    for (int i = 0; i < mb * 16; ++i) {
      if (!response.Write(piece) || !response.Flush()) return;
    }
    return;
  }
  if (request.path == "/plugin/redirect") {
    response.header().Set("Location", "/plugin/elsewhere");
    response.WriteHeader(302);
    (void)response.Write("moved\n");
    return;
  }
  response.header().Set("Content-Type", "text/plain");
  (void)response.Write(EchoOf(request));
}

// A Connect envelope: flags, the length in four bytes, the message.
std::string Envelope(unsigned char flags, const std::string& message) {
  std::string out(1, static_cast<char>(flags));
  const uint32_t n = static_cast<uint32_t>(message.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  return out + message;
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void ServeEcho(connect::HttpRequest& request, connect::ResponseWriter& response, const std::string& token) {
  if (!HasToken(request, token)) {
    response.header().Set("Content-Type", "application/json");
    response.WriteHeader(401);
    (void)response.Write("{\"code\":\"unauthenticated\",\"message\":\"the token names no running plugin\"}");
    return;
  }
  std::string body;
  if (request.body) body = quorl::base::ReadAll(*request.body, 1 << 20).value_or("");
  AddPluginOwn(response);
  const std::string echo = EchoOf(request);
  if (request.path.ends_with("/EchoStream")) {
    response.header().Set("Content-Type", "application/connect+json");
    for (int i = 0; i < 3; ++i) {
      (void)response.Write(Envelope(0, "{\"n\":" + std::to_string(i) + ",\"echo\":" + JsonText(echo) + "}"));
      if (!response.Flush()) return;
    }
    (void)response.Write(Envelope(2, "{}"));
    return;
  }
  response.header().Set("Content-Type", "application/json");
  (void)response.Write("{\"echo\":" + JsonText(echo) + ",\"body\":" + JsonText(body) + "}");
}

// Reads a connection to its end; the bytes read.
size_t Drain(int c) {
  std::vector<char> buffer(64 * 1024);
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(c, buffer.data(), buffer.size());
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
  }
}

void WriteTo(int c, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(c, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// One connection of a listener in the mode of QUORL_TEST_LISTENER_MODE.
void Serve(int c, const std::string& name, const std::string& mode) {
  if (mode == "http") {
    std::string body = "got " + std::to_string(Drain(c)) + " bytes\n";
    for (size_t i = 0; body.size() < 256 * 1024; ++i) body += static_cast<char>('a' + i % 26);
    WriteTo(c, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  } else if (mode == "sink") {
    WriteTo(c, std::to_string(Drain(c)) + "\n");
  } else {
    WriteTo(c, "listener " + name + "\n");
  }
  ::close(c);
}

// A listener that answers every connection with one line (see the modes).
int OpenListener(const std::string& name) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) std::_Exit(10);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread([fd, name, mode = Env("QUORL_TEST_LISTENER_MODE")] {
    for (;;) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (mode.empty() || mode == "line") {
        Serve(c, name, mode);
      } else {
        std::thread(Serve, c, name, mode).detach();
      }
    }
  }).detach();
  return ntohs(addr.sin_port);
}

void Dump(const std::string& path, int argc, char** argv, const std::string& tokenLine) {
  std::ofstream out(path + ".tmp");
  for (int i = 0; i < argc; ++i) out << "arg=" << argv[i] << "\n";
  out << "cwd=" << std::filesystem::current_path().string() << "\n";
  for (char** e = environ; *e != nullptr; ++e) out << "env=" << *e << "\n";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string fd = entry.path().filename().string();
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    out << "fd=" << fd << " " << target << "\n";
  }
  out << "stdin=" << tokenLine << "\n";
  out << "pid=" << ::getpid() << "\npgid=" << ::getpgrp() << "\nnice=" << ::getpriority(PRIO_PROCESS, 0) << "\n";
  out.close();
  std::filesystem::rename(path + ".tmp", path);
}

void WriteAll(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(1, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

// The messages of one watched server stream, counted as they come.
class WatchedStream {
 public:
  void Arrived() {
    std::lock_guard lock(mu_);
    ++count_;
    changed_.notify_all();
  }
  void Ended() {
    std::lock_guard lock(mu_);
    ended_ = true;
    changed_.notify_all();
  }
  // Waits until more than seen messages came; false once the stream ended
  // without them.
  bool WaitPast(int seen) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return count_ > seen || ended_; });
    return count_ > seen;
  }
  int Count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int count_ = 0;
  bool ended_ = false;
};

struct HostCall {
  int status = 0;
  std::string body;
};

// QUORL_TEST_HOST_SCRIPT: the calls of the file, each answer on one line.
void RunHostScript(const std::string& script, const std::string& token) {
  while (!std::filesystem::exists(script)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string base = "http://127.0.0.1:" + Env("QUORL_HOST_PORT");
  auto client = connect::NewCurlClient();
  std::ifstream in(script);
  std::string out;
  connect::Headers extra;
  auto request_of = [&](const std::string& procedure, std::string body, std::string_view type,
                        const connect::Headers& header) {
    connect::HttpClientRequest request;
    request.url = base + procedure;
    request.header = header;
    request.header.Set("Content-Type", std::string(type));
    request.header.Set("Connect-Protocol-Version", "1");
    request.header.Set("Authorization", "Bearer " + token);
    request.body = std::move(body);
    return request;
  };
  auto call = [&](const std::string& procedure, std::string body, const connect::Headers& header) {
    auto response = client->Do(quorl::base::Context::Background(),
                               request_of(procedure, std::move(body), "application/json", header));
    HostCall got;
    if (response) {
      got.status = (*response)->status;
      got.body = quorl::base::ReadAll(**response, 1 << 20).value_or("");
    } else {
      got.body = response.error().Message();
    }
    for (char& ch : got.body) {
      if (ch == '\n') ch = ' ';
    }
    return got;
  };
  // Splits "<procedure> <JSON>".
  auto split = [](const std::string& text) {
    const size_t space = text.find(' ');
    return std::pair{text.substr(0, space), space == std::string::npos ? std::string("{}") : text.substr(space + 1)};
  };
  std::shared_ptr<WatchedStream> watched;
  std::vector<std::thread> readers;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line.starts_with("@")) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      extra.Add(line.substr(1, colon - 1), value);
      continue;
    }
    if (line.starts_with("!watch ")) {
      auto [procedure, json] = split(line.substr(7));
      // One enveloped message: no flags, its length big-endian, the JSON.
      std::string envelope(5, '\0');
      const uint32_t size = static_cast<uint32_t>(json.size());
      for (int i = 0; i < 4; ++i) envelope[1 + i] = static_cast<char>((size >> (24 - 8 * i)) & 0xff);
      envelope += json;
      auto response = client->Do(quorl::base::Context::Background(),
                                 request_of(procedure, std::move(envelope), "application/connect+json", extra));
      extra = {};
      watched = std::make_shared<WatchedStream>();
      if (!response) {
        out += procedure + " watching 0 " + response.error().Message() + "\n";
        watched->Ended();
        continue;
      }
      out += procedure + " watching " + std::to_string((*response)->status) + "\n";
      std::shared_ptr<connect::HttpClientResponse> held(std::move(*response));
      readers.emplace_back([held, watched] {
        // Each envelope but the end-of-stream one is a message.
        std::string pending;
        char chunk[4096];
        for (;;) {
          auto n = held->Read(chunk, sizeof chunk);
          if (!n || *n == 0) break;
          pending.append(chunk, *n);
          while (pending.size() >= 5) {
            const uint32_t length = (static_cast<uint32_t>(static_cast<unsigned char>(pending[1])) << 24) |
                                    (static_cast<uint32_t>(static_cast<unsigned char>(pending[2])) << 16) |
                                    (static_cast<uint32_t>(static_cast<unsigned char>(pending[3])) << 8) |
                                    static_cast<uint32_t>(static_cast<unsigned char>(pending[4]));
            if (pending.size() < 5 + length) break;
            const bool end = (static_cast<unsigned char>(pending[0]) & 0x02) != 0;
            pending.erase(0, 5 + length);
            if (!end) watched->Arrived();
          }
        }
        watched->Ended();
      });
      continue;
    }
    if (line.starts_with("!until ")) {
      const std::string rest = line.substr(7);
      const size_t space = rest.find(' ');
      const std::string text = rest.substr(0, space);
      auto [procedure, json] = split(space == std::string::npos ? std::string() : rest.substr(space + 1));
      // The headers given before the line go with every try.
      const connect::Headers header = extra;
      extra = {};
      int seen = watched ? watched->Count() : 0;
      HostCall got = call(procedure, json, header);
      while (got.body.find(text) == std::string::npos && watched && watched->WaitPast(seen)) {
        seen = watched->Count();
        got = call(procedure, json, header);
      }
      out += procedure + " " + std::to_string(got.status) + " " + got.body + " after " + std::to_string(seen) + "\n";
      continue;
    }
    auto [procedure, json] = split(line);
    HostCall got = call(procedure, json, extra);
    extra = {};
    out += procedure + " " + std::to_string(got.status) + " " + got.body + "\n";
  }
  std::ofstream(script + ".out.tmp") << out;
  std::filesystem::rename(script + ".out.tmp", script + ".out");
  // The watches stay open until the process ends.
  for (auto& reader : readers) reader.detach();
}

int main(int argc, char** argv) {
  // A host that hangs up mid-answer ends a connection, never this process.
  ::signal(SIGPIPE, SIG_IGN);
  if (!Env("QUORL_TEST_IGNORE_SIGTERM").empty()) ::signal(SIGTERM, SIG_IGN);
  if (const std::string spawns = Env("QUORL_TEST_SPAWNS"); !spawns.empty()) {
    std::ofstream(spawns, std::ios::app) << "pid=" << ::getpid() << "\n";
  }
  // The token: one byte at a time up to the first line feed, trimmed.
  std::string line;
  char c;
  while (::read(0, &c, 1) == 1 && c != '\n') line += c;
  std::string token = line;
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.erase(0, 1);

  auto router = std::make_shared<connect::Router>();
  const std::vector<connect::Option> guard = {
      connect::WithInterceptors({connect::NewBearerTokenCheck(token, "the token names no running plugin")})};
  router->Mount(q1c::NewPluginLifecycleServiceHandler(std::make_shared<Lifecycle>(), guard));
  router->Mount(q1c::NewPluginEventServiceHandler(std::make_shared<Events>(), guard));
  router->Mount(q1c::NewPluginCommandServiceHandler(std::make_shared<Commands>(), guard));
  router->Mount("/plugin/", connect::HandlerFunc([token](connect::HttpRequest& request, connect::ResponseWriter& response) {
    ServeRoutes(request, response, token);
  }));
  router->Mount("/" + Env("QUORL_PLUGIN_ID") + ".EchoService/",
                connect::HandlerFunc([token](connect::HttpRequest& request, connect::ResponseWriter& response) {
                  ServeEcho(request, response, token);
                }));
  quorl::testplugin::MountScriptedServers(*router, guard, [](const char* name) { return Env(name); });
  auto server = connect::LoopbackServer::Start(router);
  if (!server) return 11;
  served = server->get();

  std::string listeners;
  const std::string names = Env("QUORL_TEST_LISTENERS");
  for (size_t start = 0; start < names.size();) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(start, comma - start);
    if (!name.empty()) listeners += " listener." + name + "=" + std::to_string(OpenListener(name));
    start = comma + 1;
  }

  if (!Env("QUORL_TEST_GRANDCHILD").empty()) {
    pid_t pid;
    char* args[] = {const_cast<char*>("sleep"), const_cast<char*>("1000"), nullptr};
    ::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, args, environ);
  }
  if (const std::string escape = Env("QUORL_TEST_ESCAPE"); !escape.empty()) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t direct = 0;
    char* sleepArgs[] = {const_cast<char*>("sleep"), const_cast<char*>("1000"), nullptr};
    ::posix_spawn(&direct, "/bin/sleep", &quiet, &attr, sleepArgs, environ);
    std::ofstream(escape, std::ios::app) << "direct=" << direct << "\n";
    const std::string script = "setsid /bin/sleep 1000 </dev/null >/dev/null 2>&1 & echo orphan=$! >> \"$0\"";
    char* shArgs[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                      const_cast<char*>(escape.c_str()), nullptr};
    pid_t shell = 0;
    if (::posix_spawn(&shell, "/bin/sh", &quiet, nullptr, shArgs, environ) == 0) ::waitpid(shell, nullptr, 0);
    posix_spawn_file_actions_destroy(&quiet);
    posix_spawnattr_destroy(&attr);
  }
  if (const std::string dump = Env("QUORL_TEST_DUMP"); !dump.empty()) {
    Dump(dump, argc, argv, line);
    WriteCalls();
  }

  for (int i = 0; i < EnvInt("QUORL_TEST_LOG_LINES", 0); ++i) WriteAll("log line " + std::to_string(i) + "\n");
  if (const int kib = EnvInt("QUORL_TEST_LONG_LINE", 0); kib > 0) WriteAll(std::string(kib * 1024, 'x') + "\n");
  if (Env("QUORL_TEST_READY") != "none") {
    std::this_thread::sleep_for(std::chrono::milliseconds(EnvInt("QUORL_TEST_READY_DELAY_MS", 0)));
    std::string ready = Env("QUORL_TEST_READY_LINE");
    const std::string port = std::to_string((*server)->port());
    if (ready.empty()) ready = "QUORL_READY port=" + port + listeners;
    for (size_t at; (at = ready.find("{port}")) != std::string::npos;) ready.replace(at, 6, port);
    WriteAll(ready + "\n");
  }
  if (const std::string code = Env("QUORL_TEST_EXIT_AFTER_READY"); !code.empty()) std::_Exit(std::atoi(code.c_str()));
  if (!Env("QUORL_TEST_SEGV_AFTER_READY").empty()) Crash();
  if (const int mb = EnvInt("QUORL_TEST_FLOOD_MB", 0); mb > 0) {
    std::thread([mb] {
      const std::string chunk(1 << 20, 'y');
      for (int i = 0; i < mb; ++i) WriteAll(chunk);
    }).detach();
  }
  if (const std::string script = Env("QUORL_TEST_HOST_SCRIPT"); !script.empty()) {
    std::thread(RunHostScript, script, token).detach();
  }
  // Standard input ending means the host is gone or wants us gone.
  while (::read(0, &c, 1) > 0) {
  }
  std::_Exit(0);
}
