/*
 * Tests the listeners over real loopback sockets, with plugin processes spawned by the fixture
 * host. A test takes a port number from FreePort or Hold, declares it through Host::Add, and calls
 * a sync method before it looks at the port. Exchange then plays the client, while ListeningOn and
 * CanBind look at the port from outside. Changing a setting, the enabled flag or the mode does not
 * move a port by itself; the next sync does. Errors end up in one of two places, the sink read by
 * Reports or the plugin's recorded failure, and most tests check that the other one stayed empty.
 */
#include "core/kernel/internal/adapter/plugin/listeners/listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/eventually.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::internal::adapter::plugin::listeners {
namespace {

using base::testing::Eventually;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace manifest = quorl::plugin::catalog::manifest;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  // Leaves -1 in the source, so that the descriptor is closed once, by its last owner. Declaring
  // this move also removes the implicit copy, which would close it twice.
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Address and port are stored in network byte order. Port 0 is passed by Hold and leaves the
  // choice to the kernel.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// Another program's listener on a port the system picks.
Fd Hold(int* port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto addr = Loopback(0);
  EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(s.fd, 8), 0);
  // After a bind to port 0 only getsockname can tell which port the kernel chose.
  socklen_t len = sizeof addr;
  ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  // The port stays taken for as long as the caller keeps the returned Fd.
  return s;
}

// The Fd that Hold returns is a temporary and closes at the end of its statement, so the number
// comes back unbound and a listener can take it.
int FreePort() {
  int port = 0;
  (void)Hold(&port);
  return port;
}

// Whether something listens on 127.0.0.1:port (and nothing on another
// address at that port), as /proc/net/tcp tells.
struct Listening {
  bool loopback = false;
  bool elsewhere = false;
};
Listening ListeningOn(int port) {
  Listening found;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The first line of the table holds the column titles.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state != "0A") continue;  // LISTEN
    const size_t colon = local.find(':');
    if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
    (local.substr(0, colon) == "0100007F" ? found.loopback : found.elsewhere) = true;
  }
  return found;
}

// Binds without listening, and the socket closes on return, so a successful probe leaves the port
// free for the next user.
bool CanBind(int port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // With SO_REUSEADDR, connections that linger in TIME_WAIT do not make the bind fail, while a
  // socket that still listens does. A false result therefore points to an open listener, not to
  // the traces of earlier clients.
  const int on = 1;
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  auto addr = Loopback(port);
  return ::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Sends request, half-closes, and reads the answer to its end.
std::string Exchange(int port, const std::string& request, bool halfClose = true) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto addr = Loopback(port);
  // The marker keeps two outcomes apart: nobody listens on the port, or the connection was
  // accepted and closed without an answer, which returns an empty string.
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "<refused>";
  // A write may take only part of the request, so the loop goes on from the offset. A failed write
  // ends the sending but not the exchange; what the peer answered is still read.
  for (size_t off = 0; off < request.size();) {
    const ssize_t n = ::write(s.fd, request.data() + off, request.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  // Only the sending side is shut: the peer sees the end of the request, and the answer can still
  // come back.
  if (halfClose) ::shutdown(s.fd, SHUT_WR);
  std::string out;
  char buffer[65536];
  // Ends at the peer's close (0) or on an error (-1); either way the bytes received so far are
  // returned.
  for (ssize_t n; (n = ::read(s.fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// A listener has its port either fixed, with an empty setting key, or from a setting, with port 0
// and the key. Host::Add tells the two apart by the key.
manifest::Listener Fixed(const std::string& name, int port) { return {name, port, "", "tcp"}; }
manifest::Listener BySetting(const std::string& name, const std::string& key) { return {name, 0, key, "tcp"}; }

// The plugin host of the fixture with a real plugin set and the listeners.
struct Host {
  // The order of the members matters: set is built from host and values, so both must be declared
  // before it.
  lifecycle::testing::PluginHost host;
  lifecycle::SettingValues values;
  lifecycle::PluginSet set{host.sups, &values, &host.mode, {}};
  std::vector<lifecycle::Discovered> records;
  std::unique_ptr<Listeners> listeners;

  Host() {
    // The host asks this set which plugins are enabled, so a change in values or mode reaches
    // activation and listeners alike.
    host.UseSet(&set, [this](const std::string& id) { return set.IsPluginEnabled(id); });
    ListenersRoles roles;
    roles.set = &set;
    roles.mode = &host.mode;
    roles.sups = host.sups;
    roles.activation = host.activation.get();
    roles.failures = host.failures.get();
    roles.clock = &host.clock;
    roles.errors = &host.sink;
    listeners = std::make_unique<Listeners>(std::move(roles));
  }
  // The listeners hold plain pointers to set and to parts of host, so they are closed while all of
  // those still exist.
  ~Host() { listeners.reset(); }

  // A test plugin with the listeners, which its process opens too.
  void Add(const std::string& id, std::vector<manifest::Listener> declared, bool reportsListeners = true) {
    host.Install(id);
    // A copy of the installed record, so the settings and listeners added below do not touch the
    // host's own record. Install has to run first, or there is no record to copy.
    auto plugin = *host.set.GetKnownPlugin(id);
    std::string names;
    for (const auto& l : declared) {
      names += (names.empty() ? "" : ",") + l.Name;
      if (!l.PortSetting.empty()) plugin.Manifest.Settings.push_back({.Key = l.PortSetting, .Type = "number"});
    }
    // The move empties declared, so the loop that collects the names must come before it.
    plugin.Manifest.Contributes.Listeners = std::move(declared);
    // The variable carries the names joined by commas, such as "a,b". Without it the process
    // starts but its ready line does not mention the listeners.
    if (reportsListeners) host.SetFor(id, "QUORL_TEST_LISTENERS", names);
    // Earlier plugins stay in records, so each call hands the set the whole list and not just the
    // newest plugin.
    records.push_back(plugin);
    set.ReplaceDiscovered(records, {});
  }

  std::vector<std::string> Reports() { return host.Reports(); }
};

TEST(ListenersTest, FirstConnectionStartsThePluginAndReachesItsListener) {
  Host h;
  const int port = FreePort();
  h.Add("mcp", {Fixed("tools", port)});
  h.listeners->SyncAll(base::Context::Background());

  EXPECT_TRUE(ListeningOn(port).loopback);
  EXPECT_FALSE(ListeningOn(port).elsewhere);
  EXPECT_TRUE(h.host.Spawned().empty());  // nothing started before a client comes

  // The empty request is half-closed at once; the greeting still has to arrive through the proxy.
  EXPECT_EQ(Exchange(port, ""), "listener tools\n");
  EXPECT_EQ(h.host.Spawned().size(), 1u);
  // The connection's lease ends with it: the plugin can become idle.
  ASSERT_TRUE(Eventually([&] { return h.host.State("mcp") == domain::plugin::ProcessState::kIdle; }));
  // The second client finds the idle process and is served by it: the count of spawned processes
  // stays at one.
  EXPECT_EQ(Exchange(port, ""), "listener tools\n");
  EXPECT_EQ(h.host.Spawned().size(), 1u);
  ASSERT_TRUE(Eventually([&] { return h.host.State("mcp") == domain::plugin::ProcessState::kIdle; }));
  EXPECT_THAT(h.Reports(), ::testing::IsEmpty());
}

TEST(ListenersTest, HalfClosedRequestGetsTheWholeAnswer) {
  Host h;
  const int port = FreePort();
  h.host.Set("QUORL_TEST_LISTENER_MODE", "http");
  h.Add("web", {Fixed("http", port)});
  h.listeners->SyncAll(base::Context::Background());

  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  // The request is 18 bytes long (14 for the request line, 4 for the two line ends), so "got 18
  // bytes" shows that it arrived whole. The body of 262144 bytes is four times the client's
  // buffer, which makes the proxy carry on long after the client's half-close. The total size
  // catches an answer that was cut short.
  auto whole = [&](const std::string& answer) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 262144\r\n\r\n";
    return answer.size() == head.size() + 262144 && answer.starts_with(head + "got 18 bytes\n");
  };
  EXPECT_TRUE(whole(Exchange(port, request)));

  // The check above has already run, so a machine without socat skips only the second client.
  if (std::system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat is not installed (scripts/setup)";
  const std::string command =
      base::Sprintf("printf 'GET / HTTP/1.0\\r\\n\\r\\n' | socat - TCP:127.0.0.1:%d,shut-down", port);
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string answer;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) answer.append(buffer, n);
  // The shell returns the status of the last command in the pipeline, so 0 means that socat itself
  // ended well.
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_TRUE(whole(answer)) << answer.substr(0, 80) << " (" << answer.size() << " bytes)";
}

TEST(ListenersTest, ConnectionsToAPluginThatFailsToStartReportOnce) {
  Host h;
  const int port = FreePort();
  // Its ready line leaves the listener out: every start fails.
  h.Add("broken", {Fixed("tools", port)}, /*reportsListeners=*/false);
  h.listeners->SyncAll(base::Context::Background());

  // An empty answer rather than "<refused>": the port accepts each client, and the connection is
  // closed once the activation has failed.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Exchange(port, "hello"), "");
  const auto reports = h.Reports();
  ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
  EXPECT_THAT(reports[0], StartsWith(base::Sprintf(
                              "open the target of a connection to 127.0.0.1:%d: activate plugin broken for listener "
                              "tools: ",
                              port)));
  EXPECT_THAT(reports[0], HasSubstr("the ready line does not report the listener"));
  // Each connection tried a start of its own, ten in all, yet the sink holds a single report:
  // repeating the same error is suppressed, not the attempts.
  EXPECT_EQ(h.host.Spawned().size(), 10u);
}

TEST(ListenersTest, PortValues) {
  struct Case {
    nlohmann::json value;
    std::optional<int> port;
  };
  // Both ends of the range are included, and 8080.0 counts as whole while 8080.5 does not. Text
  // and booleans are not converted. The last value is the largest unsigned 64-bit number, which
  // would turn into -1 if it were read as a signed one.
  const Case cases[] = {{8080, 8080},       {8080.0, 8080},      {1024, 1024},           {65535, 65535},
                        {80, std::nullopt}, {70000, std::nullopt}, {8080.5, std::nullopt}, {"8080", std::nullopt},
                        {true, std::nullopt}, {nullptr, std::nullopt}, {-8080, std::nullopt},
                        {nlohmann::json::parse("18446744073709551615"), std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(AsPort(c.value), c.port) << c.value.dump();
}

TEST(ListenersTest, PortSettingChecks) {
  Host h;
  int busy = 0;
  // Stays open to the end of the test, so busy is taken throughout.
  Fd other = Hold(&busy);
  const int port = FreePort();
  h.Add("web", {BySetting("http", "port")});
  // Storing the value opens nothing; the sync on the next line reads it and binds the port.
  h.values.Replace("web", "port", port);
  ASSERT_TRUE(h.listeners->SyncListeners(base::Context::Background(), "web"));
  ASSERT_EQ(h.listeners->GetPorts("web"), (std::map<std::string, int>{{"http", port}}));

  const std::string prefix = "listener http of plugin web: setting port = ";
  // The second member is the value as the message shows it; a string appears there without quotes.
  for (const auto& [value, text] : std::vector<std::pair<nlohmann::json, std::string>>{
           {80, "80"}, {70000, "70000"}, {8080.5, "8080.5"}, {"eighty", "eighty"}}) {
    auto checked = h.listeners->CheckPort(base::Context::Background(), "web", "port", value);
    ASSERT_FALSE(checked) << text;
    EXPECT_TRUE(base::Is(checked.error(), ErrBadPort()));
    EXPECT_EQ(checked.error().Message(), prefix + text + ": port setting is not a port from 1024 to 65535");
  }
  // Its own port is accepted without a probe, which would find it taken.
  EXPECT_TRUE(h.listeners->CheckPort(base::Context::Background(), "web", "port", port));
  // The same port as a floating-point number still counts as the plugin's own.
  EXPECT_TRUE(h.listeners->CheckPort(base::Context::Background(), "web", "port", static_cast<double>(port)));
  EXPECT_TRUE(h.listeners->CheckPort(base::Context::Background(), "web", "port", FreePort()));
  EXPECT_TRUE(h.listeners->CheckPort(base::Context::Background(), "web", "other", 80));  // not a port setting
  // The value 80 would be refused for a port setting, so success shows that a plugin the set does
  // not know has nothing to check.
  EXPECT_TRUE(h.listeners->CheckPort(base::Context::Background(), "unknown", "port", 80));

  auto taken = h.listeners->CheckPort(base::Context::Background(), "web", "port", busy);
  ASSERT_FALSE(taken);
  const std::string at = base::Sprintf("127.0.0.1:%d", busy);
  EXPECT_EQ(taken.error().Message(), "listener http of plugin web: bind " + at + ": listen on " + at + ": bind " + at +
                                         ": Address already in use");
  // The settings role asks before a value is written, and refuses it.
  lifecycle::SettingsRoles settingsRoles;
  // Settings gets the listeners under test as its checker, so its refusal must carry the very
  // message that the direct call gave.
  settingsRoles.values = &h.values;
  settingsRoles.set = &h.set;
  settingsRoles.listeners = h.listeners.get();
  lifecycle::Settings settings(std::move(settingsRoles));
  auto refused = settings.CheckPluginSetting("web", "port", busy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), taken.error().Message());
  // The check only asks; the stored value is still the old one.
  EXPECT_EQ(h.values.Get("web")->at("port"), port);

  // A setting that moves the listener: the new port opens, the old one goes.
  const int moved = FreePort();
  h.values.Replace("web", "port", moved);
  ASSERT_TRUE(h.listeners->SyncListeners(base::Context::Background(), "web"));
  EXPECT_EQ(h.listeners->GetPorts("web"), (std::map<std::string, int>{{"http", moved}}));
  EXPECT_TRUE(CanBind(port));
  // A value that cannot be bound keeps the old listener and is returned.
  h.values.Replace("web", "port", busy);
  auto synced = h.listeners->SyncListeners(base::Context::Background(), "web");
  ASSERT_FALSE(synced);
  // The plugin still has a working listener from before, so the error is not the one for a plugin
  // left without any, and no failure is recorded for it below.
  EXPECT_FALSE(base::Is(synced.error(), ErrListenerNotBound()));
  EXPECT_EQ(h.listeners->GetPorts("web"), (std::map<std::string, int>{{"http", moved}}));
  EXPECT_FALSE(h.host.failures->Get("web", "Plugin web"));
}

TEST(ListenersTest, OneListenerThatCannotBindLeavesNoneOpenAndFailsThePlugin) {
  Host h;
  int busy = 0;
  // Held by pointer so that the test can release the port halfway through.
  auto other = std::make_unique<Fd>(Hold(&busy));
  const int free = FreePort();
  // Listener a could be bound by itself and b cannot. A plugin with only some of its listeners
  // open is not accepted, so a's port must be free again afterwards.
  h.Add("pair", {Fixed("a", free), Fixed("b", busy)});
  h.listeners->RefreshListeners(base::Context::Background(), "pair");

  EXPECT_TRUE(h.listeners->GetPorts("pair").empty());
  EXPECT_TRUE(CanBind(free));
  EXPECT_THAT(h.Reports(), ::testing::IsEmpty());  // it is the plugin's failure now
  auto failure = h.host.failures->Get("pair", "Plugin pair");
  ASSERT_TRUE(failure);
  const std::string at = base::Sprintf("127.0.0.1:%d", busy);
  EXPECT_EQ(failure->Detail, "listener port not bound: bind listener b of plugin pair: listen on " + at + ": bind " +
                                 at + ": Address already in use");

  // Once the port is free, the next sync binds both and clears the failure.
  other.reset();
  ASSERT_TRUE(h.listeners->SyncListeners(base::Context::Background(), "pair"));
  EXPECT_EQ(h.listeners->GetPorts("pair"), (std::map<std::string, int>{{"a", free}, {"b", busy}}));
  EXPECT_FALSE(h.host.failures->Get("pair", "Plugin pair"));
}

TEST(ListenersTest, DisablingOrSafeModeClosesListenersAndTheWayBackReopensThem) {
  struct Case {
    const char* name;
    std::function<void(Host&, bool)> turnOff;
  };
  // The flag tells whether to switch off: true stores enabled as false or turns safe mode on, and
  // false undoes it.
  const Case cases[] = {
      {"disabled", [](Host& h, bool off) { h.values.Replace("svc", "enabled", !off); }},
      {"safe mode", [](Host& h, bool off) { h.host.mode.SetSafe(off); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host h;
    const int port = FreePort();
    h.Add("svc", {Fixed("tools", port)});
    h.listeners->SyncAll(base::Context::Background());
    // A finished connection can leave a socket in TIME_WAIT on the port, so the reopening below is
    // tried on a port that has been used.
    ASSERT_EQ(Exchange(port, ""), "listener tools\n");

    c.turnOff(h, true);
    h.listeners->SyncAll(base::Context::Background());
    EXPECT_FALSE(ListeningOn(port).loopback);
    EXPECT_EQ(Exchange(port, ""), "<refused>");

    // The port binds again at once.
    c.turnOff(h, false);
    h.listeners->SyncAll(base::Context::Background());
    EXPECT_TRUE(ListeningOn(port).loopback);
    EXPECT_EQ(Exchange(port, ""), "listener tools\n");
    EXPECT_THAT(h.Reports(), ::testing::IsEmpty());
  }
}

TEST(ListenersTest, ClosingWhileAConnectionWaitsForTheStartEndsItQuietly) {
  Host h;
  const int port = FreePort();
  // The process runs but never sends its ready line, so the activation for the client keeps
  // waiting.
  h.host.SetFor("slow", "QUORL_TEST_READY", "none");  // never ready
  h.Add("slow", {Fixed("tools", port)});
  h.listeners->SyncAll(base::Context::Background());

  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto addr = Loopback(port);
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Waiting for the spawn makes sure that CloseAll meets a start in progress and not a connection
  // that nobody has taken up yet.
  ASSERT_TRUE(Eventually([&] { return h.host.Spawned().size() == 1; }));
  h.listeners->CloseAll();

  char byte;
  // Both 0, an orderly close, and -1, a reset, count as ended. The read blocks, so a connection
  // left open would hang the test here.
  EXPECT_LE(::read(client.fd, &byte, 1), 0);
  EXPECT_THAT(h.Reports(), ::testing::IsEmpty());
  // A start that was given up because the listeners closed is not held against the plugin.
  EXPECT_FALSE(h.host.failures->Get("slow", "Plugin slow"));
  EXPECT_TRUE(CanBind(port));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::listeners
