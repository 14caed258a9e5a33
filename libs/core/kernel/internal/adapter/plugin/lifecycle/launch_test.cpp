/*
 * Launches real plugin processes, and one served inside the test process, and compares what the
 * launch code reports with what the operating system and the plugin itself recorded. Host builds a
 * plugin folder, a supervisor registry and the launch description; a test then sets environment
 * variables that steer the test plugin, adjusts the manifest and calls Start. The plugin writes
 * key=value lines to a dump file, which Dumped reads back for arguments, process ids and the
 * token. Tests end a plugin through its standard input, a teardown or a signal, and check that
 * processes, clients and readers are released. Environment and manifest have to be set before
 * Start, because the launch takes them from there.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/kernel/domain/plugin/testing/errors.h"
#include "platform/process.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;
using base::Context;
using base::testing::Eventually;
using domain::plugin::ErrHandshakeTimeout;
using domain::plugin::ErrUnsupportedProtocol;
using domain::plugin::Holder;
using domain::plugin::LeaseKind;
using domain::plugin::ProcessState;

// The rows fix the parser's rules: the marker must be a word of its own, port tokens that are not
// positive integers are skipped, and the first usable one wins, so "port=abc port=5001 port=5002"
// gives 5001. A bad listener token discards the port and the listeners already read.
TEST(HandshakeTest, ParseTable) {
  struct Case {
    std::string line;
    int port;
    std::map<std::string, int> listeners;
    // True means a ready line was recognised, not that it is usable: the malformed rows have it
    // true with port 0 and an error. A listener without a port leaves it false.
    bool found;
    std::string err;  // empty: none
  };
  const Case cases[] = {
      {"log line", 0, {}, false, ""},
      {"  QUORL_READY port=53021 listener.mcp=53022  ", 53021, {{"mcp", 53022}}, true, ""},
      {"QUORL_READY port=0", 0, {}, false, ""},
      {"QUORL_READY port=abc port=5001 port=5002", 5001, {}, true, ""},
      {"QUORL_READY listener.mcp=5", 0, {{"mcp", 5}}, false, ""},
      {"QUORL_READY port=5001 listener.mcp=0", 0, {}, true,
       "malformed listener token in the ready line: \"listener.mcp=0\": no positive integer port"},
      {"QUORL_READY port=5001 listener.mcp", 0, {}, true,
       "malformed listener token in the ready line: \"listener.mcp\": no positive integer port"},
      {"QUORL_READY port=5001 listener.=5", 0, {}, true,
       "malformed listener token in the ready line: \"listener.=5\": no listener name or a name given twice"},
      {"QUORL_READY port=5001 listener.a=5 listener.a=6", 0, {}, true,
       "malformed listener token in the ready line: \"listener.a=6\": no listener name or a name given twice"},
      {"QUORL_READYport=7", 0, {}, false, ""},  // the first field is never a port
  };
  for (const auto& c : cases) {
    Handshake h = ParseHandshake(c.line);
    EXPECT_EQ(h.port, c.port) << c.line;
    EXPECT_EQ(h.listeners, c.listeners) << c.line;
    EXPECT_EQ(h.found, c.found) << c.line;
    EXPECT_EQ(h.err.Message(), c.err) << c.line;
    // The kind is checked beside the text, since the launch wraps this error in a longer message
    // and it must still be recognisable there.
    if (h.err) {
      EXPECT_TRUE(base::Is(h.err, ErrMalformedListener()));
    }
  }
}

// Sixty-four hex digits carry 256 bits, so two equal tokens in a row would mean a generator that
// repeats itself rather than bad luck.
TEST(TokenTest, SixtyFourHexDigits) {
  auto a = GenerateAuthToken();
  auto b = GenerateAuthToken();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(std::regex_match(*a, std::regex("^[0-9a-f]{64}$"))) << *a;
  EXPECT_NE(*a, *b);
}

// Everything a launch needs, with a plugin folder below the build tree (the
// temporary folder is refused) holding a copy of the test plugin.
struct Host {
  // Named after suite, test and process id, so test processes running side by side do not delete
  // each other's folders.
  std::string root;
  std::string dir;
  // The plugin appends what it sees of its launch here as key=value lines; it learns the path from
  // QUORL_TEST_DUMP.
  std::string dump;
  domain::plugin::testing::ReportedErrors reports;
  base::testing::FakeClock clock;
  std::shared_ptr<supervision::Supervisors> sups = supervision::Supervisors::New();
  process::Starter starter;
  // Is given pointers to the reports, clock and starter above, so it stays declared after them:
  // members are destroyed in reverse order, and this one has to go first.
  std::unique_ptr<Processes> processes;
  Launch launch;
  // Names the destructor unsets again, so that one host's switches do not steer the plugin of the
  // next. A name listed twice is simply unset twice.
  std::vector<std::string> setVars;

  explicit Host(const std::string& id = "t.p") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = std::string(QUORL_BINARY_DIR) + "/test-plugins/" + info->test_suite_name() + "." + info->name() + "." +
           std::to_string(::getpid());
    // A folder left by an earlier process with the same id would make the link below fail, and the
    // copy too, as neither replaces an existing file.
    fs::remove_all(root);
    dir = root + "/plugin";
    fs::create_directories(dir + "/backend");
    std::error_code ec;
    // A hard link avoids copying the binary but cannot cross file systems. The error code form
    // reports that without throwing, and the copy takes over.
    fs::create_hard_link(QUORL_TEST_PLUGIN, dir + "/backend/server", ec);
    if (ec) fs::copy_file(QUORL_TEST_PLUGIN, dir + "/backend/server");
    dump = root + "/dump";
    // The function at the end supplies the niceness: the 7 given here is the 7 the first launch
    // test finds in the dump.
    processes = std::make_unique<Processes>(sups, &clock, &reports, nullptr, nullptr, &starter, [] { return 7; });
    launch.Plugin.Dir = dir;
    launch.Plugin.Manifest.ID = id;
    launch.Plugin.Manifest.Backend.Entrypoint = "backend/server";
    launch.Lease = Lease{LeaseKind::kUse, Holder{"Search", "", "", "test"}};
    Set("QUORL_TEST_DUMP", dump);
  }
  // The order matters: closing the standard inputs lets plugins end by themselves, the teardown
  // then stops those still registered as running after a short grace, and the folder they run from
  // goes last. The null check is for the test that destroys the processes early.
  ~Host() {
    for (const auto& name : setVars) ::unsetenv(name.c_str());
    if (processes) (void)processes->CloseAllStdins();
    for (const auto& target : sups->TakeRunningTargets()) (void)target.Sup->Teardown(Context::Background(), std::chrono::milliseconds(10));
    fs::remove_all(root);
  }
  // Changes the environment of the test process itself, from which the launch builds the plugin's.
  // A value set after Start does not reach a plugin already running.
  void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    setVars.push_back(name);
  }
  // Tests call this again after a start to read the state, so registering the same plugin twice
  // has to give back the same supervisor.
  std::shared_ptr<supervision::Supervisor> Sup() { return sups->Register(launch.Plugin); }
  // Plays the caller's part around a launch: Begin takes the lease and must ask for an activation,
  // then the process is started. A failure is handed to SetDormant, which lets the same host try
  // again. The check is an EXPECT because an ASSERT cannot return from a function with a result.
  base::Result<Endpoint> Start() {
    auto sup = Sup();
    auto begun = sups->Begin(launch.Plugin.Manifest.ID, sup, clock.Now(), launch.Lease);
    EXPECT_TRUE(begun.Activate);
    auto started = processes->Start(Context::Background(), sup, launch);
    if (!started) sup->SetDormant(started.error());
    return started;
  }
  // The dump's entries under a key, in order.
  std::vector<std::string> Dumped(const std::string& key, const std::string& file = "") const {
    // A file that does not exist yet reads as having no lines, so polling for an entry works
    // before the plugin has written anything.
    std::ifstream in(file.empty() ? dump : file);
    std::vector<std::string> values;
    for (std::string line; std::getline(in, line);) {
      // The match includes the equals sign and cuts off just the key: "env=HF_HOME=/hf/home" under
      // "env" gives "HF_HOME=/hf/home".
      if (line.starts_with(key + "=")) values.push_back(line.substr(key.size() + 1));
    }
    return values;
  }
  // Zero means the plugin has recorded nothing yet. It must not be used as a process id, since
  // kill takes 0 as the caller's own group.
  int DumpedPid() const {
    auto pids = Dumped("pid");
    return pids.empty() ? 0 : std::stoi(pids[0]);
  }
  std::vector<std::string> AllReports() { return reports.Messages(); }
};

bool ProcessGone(int pid) {
  // Signal 0 sends nothing and just asks whether the process exists. Other errors, such as a
  // missing permission, mean that it does.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A zombie waiting for a reaper that is not us counts as gone.
  const std::string text = ::quorl::platform::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may hold spaces and parentheses itself, so the
  // state is looked up after the last one: in "42 (a) b) Z 1" it is the Z two places on. If the
  // process vanished since the kill, the text is empty and the answer is false; the next call then
  // gets ESRCH.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A negative id addresses the whole process group. The plugin leads its own group, so its process
// id serves as the group id, and the group lasts as long as a member does, even after the plugin
// itself is gone.
bool GroupGone(int pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

// Takes the token apart from the endpoint, so a test can call a running plugin with a wrong or an
// empty one.
base::Result<void> Ping(const Endpoint& endpoint, std::shared_ptr<transport::HttpClient> http, std::string token) {
  auto client = ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceClient(
      std::move(http), transport::GetBaseURL(endpoint),
      {connect::WithInterceptors({transport::AuthInterceptor(std::move(token))})});
  auto r = client->Ping(Context::Background(), connect::Request<::quorl::v1::PingRequest>());
  if (!r) return base::Fail(r.error());
  return base::Ok();
}

// One start with as many features as possible switched on, checked from three sides: the registry,
// the plugin's dump and /proc.
TEST(LaunchTest, StartsWithTokenFolderEnvironmentAndPriority) {
  Host host;
  host.Set("QUORL_TEST_LOG_LINES", "3");
  host.Set("QUORL_TEST_LISTENERS", "mcp");
  host.launch.Plugin.Manifest.Contributes.Listeners = {{"mcp", 0, "portSetting", "tcp"}};
  quorl::plugin::catalog::manifest::DependencyRequirement hf;
  hf.ID = "model";
  hf.Kind = "model";
  hf.Environment = {"HF_*"};
  host.launch.Plugin.Manifest.Dependencies = {hf};
  // HF_TOKEN matches the dependency's pattern HF_* and is still expected to be withheld, while
  // HF_HOME below matches the same pattern and gets through. Holding back secrets therefore
  // outranks the pattern.
  for (const char* secret : {"MY_API_KEY", "SOME_TOKEN", "AUTHOR", "HF_TOKEN"}) host.Set(secret, "secret-value");
  host.Set("HF_HOME", "/hf/home");
  // The launch sets this variable itself, and its value must replace the inherited one rather than
  // stand beside it.
  host.Set("QUORL_PLUGIN_ID", "spoofed");
  const size_t stdinsBefore = host.processes->CountStdins();
  // Has to be set before the start. It is read back from /proc below as both the soft and the hard
  // limit.
  host.processes->SetProcessLimits(3600);

  auto endpoint = host.Start();
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();
  EXPECT_EQ(endpoint->Host, "127.0.0.1");
  EXPECT_GT(endpoint->Port, 0);
  EXPECT_TRUE(std::regex_match(endpoint->Token, std::regex("^[0-9a-f]{64}$")));
  EXPECT_EQ(host.sups->GetEndpoint("t.p"), *endpoint);
  // A listener that is missing and one with port 0 both end up as 0 here and fail alike.
  EXPECT_GT(host.sups->GetListenerPort("t.p", "mcp").value_or(0), 0);
  EXPECT_EQ(host.Sup()->GetState(), ProcessState::kActive);
  // The host keeps the write end open while the plugin runs, because closing it is the signal to
  // stop.
  EXPECT_EQ(host.processes->CountStdins(), stdinsBefore + 1);

  // The plugin is started by its resolved path, so the expected values are resolved as well.
  const std::string real = fs::canonical(host.dir).string();
  EXPECT_EQ(host.Dumped("arg"), (std::vector<std::string>{real + "/backend/server", "--port=0"}));
  EXPECT_EQ(host.Dumped("cwd"), std::vector<std::string>{real});
  EXPECT_EQ(host.Dumped("stdin"), std::vector<std::string>{endpoint->Token});
  // The plugin leads a process group of its own, which the group checks in the other tests build
  // on.
  EXPECT_EQ(host.Dumped("pgid"), host.Dumped("pid"));
  EXPECT_EQ(host.Dumped("nice"), std::vector<std::string>{"7"});
  {
    std::ifstream limits("/proc/" + std::to_string(host.DumpedPid()) + "/limits");
    std::string text((std::istreambuf_iterator<char>(limits)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_search(text, std::regex("Max cpu time +3600 +3600 +seconds"))) << text;
  }
  // The plugin sees the dump by its real path, which differs from ours when
  // the build tree is reached through a link.
  const std::string realDump = fs::weakly_canonical(host.dump).string();
  // Looks for descriptors leaked from the host: anything beyond the standard three must be of a
  // kind the plugin opens for itself.
  for (const auto& fd : host.Dumped("fd")) {
    if (fd.find(realDump) != std::string::npos) continue;  // the dump being written
    // The entry starts with the descriptor number, and stoi stops at the first character after it.
    const int n = std::stoi(fd);
    // 0-2, the directory listing itself, and the plugin's own sockets/eventfds.
    EXPECT_TRUE(n <= 2 || fd.find("socket:") != std::string::npos || fd.find("anon_inode") != std::string::npos ||
                fd.find("/proc/") != std::string::npos)
        << fd;
  }
  // Keeps a list for each name, so a variable passed twice shows up as two values instead of one
  // hiding the other.
  std::map<std::string, std::vector<std::string>> env;
  for (const auto& entry : host.Dumped("env")) {
    // Splits at the first equals sign, so a value may contain more of them: "A=b=c" becomes "A"
    // with "b=c".
    env[entry.substr(0, entry.find('='))].push_back(entry.substr(entry.find('=') + 1));
  }
  // The token came on standard input alone: in the environment any process
  // of the user could read it for as long as the plugin runs.
  for (const char* absent :
       {"MY_API_KEY", "SOME_TOKEN", "AUTHOR", "HF_TOKEN", "QUORL_HOST_PORT", "QUORL_PLUGIN_TOKEN"}) {
    EXPECT_FALSE(env.contains(absent)) << absent;
  }
  {
    // Asks the kernel for the environment given at exec, independent of what the plugin wrote
    // down.
    std::ifstream environ("/proc/" + std::to_string(host.DumpedPid()) + "/environ");
    const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    // Also proves that the file could be read: with an empty text the check for the absent token
    // would pass without meaning anything.
    EXPECT_NE(text.find("QUORL_PLUGIN_ID=t.p"), std::string::npos);
    EXPECT_EQ(text.find(endpoint->Token), std::string::npos);
  }
  EXPECT_EQ(env["HF_HOME"], std::vector<std::string>{"/hf/home"});
  EXPECT_EQ(env["QUORL_PLUGIN_ID"], std::vector<std::string>{"t.p"});  // once, the plugin's
  EXPECT_EQ(env["QUORL_PLUGIN_PORT"], std::vector<std::string>{"0"});
  EXPECT_TRUE(env.contains("QUORL_TEST_LOG_LINES"));
  EXPECT_TRUE(env.contains("PATH"));

  // Calls without the token are refused as unauthenticated.
  auto http = host.sups->Clients().Get(*endpoint);
  EXPECT_TRUE(Ping(*endpoint, http, endpoint->Token).has_value());
  auto refused = Ping(*endpoint, http, "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kUnauthenticated);
  EXPECT_EQ(connect::CodeOf(Ping(*endpoint, http, std::string(64, '0')).error()), connect::Code::kUnauthenticated);

  // The standard input ending stops the plugin; its exit hook releases the rest.
  const int pid = host.DumpedPid();
  host.processes->CloseStdin("t.p", pid);
  // Dormant has to come last: the process, its standard input and its client are checked right
  // after it without polling.
  ASSERT_TRUE(Eventually([&] { return host.Sup()->GetState() == ProcessState::kDormant; }));
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_EQ(host.processes->CountStdins(), stdinsBefore);
  EXPECT_EQ(host.sups->Clients().Count(), 0u);
  for (const auto& report : host.AllReports()) EXPECT_EQ(report.find(endpoint->Token), std::string::npos) << report;
}

// Fails a start at different stages, from the ready line to the first ping, and expects the same
// empty state after each.
TEST(LaunchTest, FailedStartsLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    // Null leaves the manifest as the host made it.
    std::function<void(Manifest&)> manifest;
    std::string err;  // the whole message, or its beginning when it ends in "…"
    // Left empty, just the message is compared.
    base::Error is;
    // How long the handshake may take: a start that fails after its ready
    // line never waits this out, so only the start meant to time out has a
    // short one.
    std::chrono::seconds handshake{30};
  };
  // In both protocol rows the plugin answers 2. With the manifest at 1 the plugin contradicts its
  // manifest; with the manifest raised to 2 those two agree and the host's own 1 is what differs.
  // A ready line with port 0 counts as none, so in the first row the end of the process gives a
  // missing handshake.
  const std::vector<Case> cases = {
      {"port zero then end", {{"QUORL_TEST_READY_LINE", "QUORL_READY port=0"}, {"QUORL_TEST_EXIT_AFTER_READY", "0"}},
       nullptr, "handshake plugin t.p: invalid or missing handshake from plugin process", ErrMissingHandshake()},
      {"malformed listener", {{"QUORL_TEST_READY_LINE", "QUORL_READY port={port} listener.mcp=0"}}, nullptr,
       "handshake plugin t.p: malformed listener token in the ready line: \"listener.mcp=0\": no positive integer port",
       ErrMalformedListener()},
      {"missing listener", {{"QUORL_TEST_GRANDCHILD", "1"}},
       [](Manifest& m) { m.Contributes.Listeners = {{"mcp", 5000, "", "tcp"}}; },
       "handshake plugin t.p: listener mcp: the ready line does not report the listener", ErrListenerNotReported()},
      {"long line", {{"QUORL_TEST_LONG_LINE", "70"}}, nullptr, "handshake plugin t.p: scan handshake: …", {}},
      {"no ready line", {{"QUORL_TEST_READY", "none"}, {"QUORL_TEST_GRANDCHILD", "1"}}, nullptr,
       "handshake plugin t.p: timeout waiting for plugin handshake: context deadline exceeded", ErrHandshakeTimeout(),
       std::chrono::seconds(2)},
      {"protocol of the plugin", {{"QUORL_TEST_PROTOCOL", "2"}}, nullptr,
       "unsupported plugin protocol: plugin t.p uses protocol 2, its manifest declares 1", ErrUnsupportedProtocol()},
      {"protocol of the host", {{"QUORL_TEST_PROTOCOL", "2"}}, [](Manifest& m) { m.Protocol = 2; },
       "unsupported plugin protocol: plugin t.p uses protocol 2, this host uses 1", ErrUnsupportedProtocol()},
      {"crash after ready", {{"QUORL_TEST_SEGV_AFTER_READY", "1"}}, nullptr, "ping plugin t.p: …", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row: its destructor unsets the variables, so one row's switches do not
    // leak into the next.
    Host host;
    for (const auto& [k, v] : c.env) host.Set(k, v);
    if (c.manifest) c.manifest(host.launch.Plugin.Manifest);
    // The short one is still long enough for a plugin started under a
    // sanitizer on a busy machine to record its start before it runs out.
    host.processes->SetActivationPolicy(c.handshake);
    const size_t stdins = host.processes->CountStdins();
    auto started = host.Start();
    ASSERT_FALSE(started.has_value());
    const std::string text = started.error().Message();
    if (c.err.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting three leaves exactly the text before
      // it: "ping plugin t.p: …" becomes "ping plugin t.p: ".
      EXPECT_TRUE(text.starts_with(c.err.substr(0, c.err.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.err);
    }
    if (c.is) {
      EXPECT_TRUE(base::Is(started.error(), c.is));
    }
    const int pid = host.DumpedPid();
    // Shows that a process did run. Without it the checks below would pass for a launch that
    // started nothing.
    ASSERT_GT(pid, 0);
    // The token reached the plugin, and no error or report carries it.
    const auto tokens = host.Dumped("stdin");
    ASSERT_EQ(tokens.size(), 1u);
    ASSERT_EQ(tokens[0].size(), 64u);
    EXPECT_EQ(text.find(tokens[0]), std::string::npos);
    for (const auto& report : host.AllReports()) EXPECT_EQ(report.find(tokens[0]), std::string::npos) << report;
    // Not polled: a failed Start must have ended the plugin before it returns. The rest of the
    // group may take a moment longer.
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_TRUE(Eventually([&] { return GroupGone(pid); }));  // the grandchild too
    EXPECT_EQ(host.processes->CountStdins(), stdins);
    EXPECT_EQ(host.sups->Clients().Count(), 0u);
    EXPECT_FALSE(host.sups->GetEndpoint("t.p").has_value());
    // The count belongs to the class, not to one object, so a reader left over from an earlier row
    // would show here too.
    EXPECT_EQ(Processes::RunningReaders(), 0);
  }
}

// Three launches that fail before a process is running. The same host serves them all, since Start
// makes the supervisor dormant after a failure and the next Begin can activate it again.
TEST(LaunchTest, ProgramChecksComeFirst) {
  Host host;
  // No such file exists either, so the message shows that the folder check comes before the
  // program is looked for.
  host.launch.Plugin.Manifest.Backend.Entrypoint = "../outside";
  auto escaped = host.Start();
  ASSERT_FALSE(escaped.has_value());
  EXPECT_EQ(escaped.error().Message(),
            "launch plugin t.p: validate plugin binary: plugin entrypoint escapes plugin directory");
  host.launch.Plugin.Manifest.Backend.Entrypoint = "backend/missing";
  auto missing = host.Start();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("launch plugin t.p: start ")) << missing.error().Message();
  // A dependency with nothing to provision it fails the launch.
  host.launch.Plugin.Manifest.Backend.Entrypoint = "backend/server";
  // One requirement with default values, filled in by the next two lines.
  host.launch.Requirements = {{}};
  host.launch.Requirements[0].ID = "onnx";
  host.launch.Requirements[0].Kind = "runtime";
  auto unprovisioned = host.Start();
  ASSERT_FALSE(unprovisioned.has_value());
  EXPECT_EQ(unprovisioned.error().Message(), "launch plugin t.p: runtime unavailable: nothing provisions runtime onnx");
  EXPECT_EQ(host.processes->CountStdins(), 0u);
}

TEST(LaunchTest, FloodOfOutputAfterReadyIsDrainedInFlatMemory) {
  Host host;
  host.Set("QUORL_TEST_FLOOD_MB", "200");
  // Resident memory of the test process in KiB. stol skips the blanks after the label and stops at
  // the unit.
  auto rss = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return 0L;
  };
  auto endpoint = host.Start();
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();
  // Measured once the plugin is ready, so that memory taken by the launch itself does not count as
  // growth.
  const long before = rss();
  const int pid = host.DumpedPid();
  // wchar counts the bytes the plugin has passed to its write calls, so progress is seen without
  // touching the output.
  auto written = [&] {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
      if (line.starts_with("wchar:")) return std::stoll(line.substr(6));
    }
    return 0LL;
  };
  // 200 << 20 is 209715200 bytes. If nobody drained the pipe, the plugin would block as soon as it
  // was full and the count would stop far short of this.
  ASSERT_TRUE(Eventually([&] { return written() >= 200LL << 20; }, std::chrono::seconds(120)));
  EXPECT_TRUE(Ping(*endpoint, host.sups->Clients().Get(*endpoint), endpoint->Token).has_value());
  // 32 * 1024 KiB is 32 MiB, so a host that kept the 200 MiB of output would be well over it.
  EXPECT_LT(rss() - before, 32 * 1024) << "KiB grown";
}

// The reader of a running plugin's output belongs to the processes: once
// they are gone, none reads on (nor reports to what they reported to).
TEST(LaunchTest, ProcessesLetGoStopTheReadersOfRunningPlugins) {
  Host host;
  host.Set("QUORL_TEST_LOG_LINES", "3");
  auto endpoint = host.Start();
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();
  EXPECT_EQ(Processes::RunningReaders(), 1);
  // The count is checked right afterwards without polling, so the destructor has to wait until the
  // readers have ended.
  host.processes.reset();
  EXPECT_EQ(Processes::RunningReaders(), 0);
  // The plugin itself is the registry's to stop, and still answers.
  EXPECT_TRUE(Ping(*endpoint, host.sups->Clients().Get(*endpoint), endpoint->Token).has_value());
}

// The plugin ignores both polite ways to stop and has a child of its own, so SIGKILL is what must
// end it, and the whole group with it.
TEST(LaunchTest, SupervisionOfTheRealPlugin) {
  Host host;
  host.Set("QUORL_TEST_IGNORE_SHUTDOWN", "1");
  host.Set("QUORL_TEST_IGNORE_SIGTERM", "1");
  host.Set("QUORL_TEST_GRANDCHILD", "1");
  auto first = host.Start();
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  // Read before the next start, which uses the same dump path.
  const int firstPid = host.DumpedPid();
  // kill -9: exit hook, Dormant, and a new token at the next start.
  ::kill(firstPid, SIGKILL);
  ASSERT_TRUE(Eventually([&] { return host.Sup()->GetState() == ProcessState::kDormant; }));
  EXPECT_TRUE(Eventually([&] { return GroupGone(firstPid); }));
  EXPECT_EQ(host.processes->CountStdins(), 0u);
  auto second = host.Start();
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_NE(second->Token, first->Token);
  // A token is valid for one run of the plugin: after the restart the old one must not find it any
  // more.
  EXPECT_FALSE(host.sups->FindByToken(first->Token).has_value());
  // The first half of a valid token must not match, so the lookup has to compare the whole of it.
  EXPECT_FALSE(host.sups->FindByToken(second->Token.substr(0, 32)).has_value());
  EXPECT_EQ(host.sups->FindByToken(second->Token), "t.p");
  // A late release from the first run carries that run's token, so it must not take away the lease
  // of the second: the count stays at 1.
  host.sups->Release("t.p", first->Token, host.clock.Now(), host.launch.Lease);
  EXPECT_EQ(host.Sup()->GetUsage()->LeaseCount, 1u);

  // Shutdown answered but ignored, SIGTERM ignored: killed after the grace.
  const int secondPid = host.DumpedPid();
  // Fetched before the teardown, so the exit status can still be asked for when the supervisor has
  // let go of the process.
  auto process = host.Sup()->Child.GetProcess();
  auto target = host.sups->TakeTarget("t.p");
  ASSERT_TRUE(target.has_value());
  ASSERT_TRUE(target->Sup->Teardown(Context::Background(), supervision::kShutdownGrace).has_value());
  EXPECT_EQ(process->Wait(Context::Background())->signal, SIGKILL);
  // A single entry: the plugin was asked to shut down once before it was killed.
  EXPECT_EQ(host.Dumped("shutdown", host.dump + ".calls"), std::vector<std::string>{"1"});
  EXPECT_TRUE(Eventually([&] { return GroupGone(secondPid); }));
}

// A process in a session of its own has left the plugin's process group, so a signal to the group
// does not reach it. The host has to end such helpers in another way, even when the plugin dies
// without its doing.
TEST(LaunchTest, HelpersInSessionsOfTheirOwnEndWithThePlugin) {
  // Stopped by the host, and killed from outside.
  for (const bool teardown : {true, false}) {
    Host host;
    const std::string escaped = host.root + "/escaped";
    host.Set("QUORL_TEST_ESCAPE", escaped);
    auto endpoint = host.Start();
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();
    std::vector<int> helpers;
    for (const char* key : {"direct", "orphan"}) {
      auto pids = host.Dumped(key, escaped);
      ASSERT_EQ(pids.size(), 1u) << key;
      helpers.push_back(std::stoi(pids[0]));
    }
    // The helpers must be alive at this point, or the last check would pass for helpers that never
    // ran.
    for (const int pid : helpers) ASSERT_FALSE(ProcessGone(pid)) << pid;
    if (teardown) {
      auto target = host.sups->TakeTarget("t.p");
      ASSERT_TRUE(target.has_value());
      ASSERT_TRUE(target->Sup->Teardown(Context::Background(), supervision::kShutdownGrace).has_value());
    } else {
      ::kill(host.DumpedPid(), SIGKILL);
      ASSERT_TRUE(Eventually([&] { return host.Sup()->GetState() == ProcessState::kDormant; }));
    }
    for (const int pid : helpers) EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); })) << pid << " " << teardown;
  }
}

TEST(LaunchTest, ShutdownAnsweredNeedsNoKillAndCrashesAreSeen) {
  Host host;
  auto endpoint = host.Start();
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();
  auto process = host.Sup()->Child.GetProcess();
  auto target = host.sups->TakeTarget("t.p");
  ASSERT_TRUE(target->Sup->Teardown(Context::Background(), supervision::kShutdownGrace).has_value());
  auto status = process->Wait(Context::Background());
  // Signal 0 with code 0 means the plugin exited by itself within the grace, unlike the teardown
  // above that ends in SIGKILL.
  EXPECT_EQ(status->signal, 0);
  EXPECT_EQ(status->code, 0);

  // A crash after ready: the exit hook runs and the plugin is dormant.
  auto again = host.Start();
  ASSERT_TRUE(again.has_value());
  // Taken before the event is sent, since the crash makes the supervisor release the process.
  auto crashed = host.Sup()->Child.GetProcess();
  (void)transport::DeliverPluginEvent(Context::Background(), host.sups->Clients().Get(*again), *again, "crash");
  ASSERT_TRUE(Eventually([&] { return host.Sup()->GetState() == ProcessState::kDormant; }));
  EXPECT_EQ(crashed->Wait(Context::Background())->signal, SIGSEGV);
  EXPECT_FALSE(host.sups->GetEndpoint("t.p").has_value());
}

TEST(LaunchTest, AttachAfterTeardownKillsTheNewProcess) {
  Host host;
  // Holds back the ready line, which leaves time for the teardown to fall between the start of the
  // process and its handshake.
  host.Set("QUORL_TEST_READY_DELAY_MS", "300");
  auto sup = host.Sup();
  // Begin is called here and not through Host::Start, so the activation is certain to be under way
  // before the second thread runs.
  ASSERT_TRUE(host.sups->Begin("t.p", sup, host.clock.Now(), host.launch.Lease).Activate);
  base::Result<Endpoint> started;
  std::thread starting([&] { started = host.processes->Start(Context::Background(), sup, host.launch); });
  // The process id appears in the dump before the ready line does, so from here on the process
  // exists but is not attached yet.
  ASSERT_TRUE(Eventually([&] { return host.DumpedPid() > 0; }));
  // The host shuts down while the plugin starts.
  ASSERT_TRUE(sup->Teardown(Context::Background(), std::chrono::milliseconds(10)).has_value());
  starting.join();
  ASSERT_FALSE(started.has_value());
  // The caller learns that the activation was called off, not that a handshake failed.
  EXPECT_EQ(started.error().Message(), "plugin activation aborted");
  EXPECT_TRUE(ProcessGone(host.DumpedPid()));
  EXPECT_EQ(host.processes->CountStdins(), 0u);
  EXPECT_EQ(host.sups->Clients().Count(), 0u);
}

TEST(LaunchTest, PluginEndsWithAHostThatIsKilled) {
  Host host;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child gets a copy of the host with the same folder and dump path. It launches the plugin
  // itself, so the plugin is the child's and not this process's.
  const pid_t mini = ::fork();
  ASSERT_GE(mini, 0);
  if (mini == 0) {
    // The mini host: starts the plugin, says which pid it has, and waits.
    ::close(fds[0]);
    auto endpoint = host.Start();
    // A failed start is reported as -1, which the parent's check turns into a test failure.
    const int pid = endpoint ? host.DumpedPid() : -1;
    (void)!::write(fds[1], &pid, sizeof pid);
    // The child must not return: it would run the destructor and the remaining tests a second
    // time. It waits here until it is killed.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  int pid = 0;
  // The parent has closed its own write end, so a child that dies early gives end of file and a
  // short read instead of a wait without end.
  ASSERT_EQ(::read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(fds[0]);
  ASSERT_GT(pid, 0);
  ::kill(mini, SIGKILL);
  ::waitpid(mini, nullptr, 0);
  // SIGKILL leaves the mini host no chance to run a destructor or a hook, so the plugin has to end
  // without its help.
  EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }, std::chrono::seconds(1)));
}

TEST(LaunchTest, NodePluginStartsAndTakesItsConfiguration) {
  Host host;
  const std::string modules = std::string(QUORL_SOURCE_DIR) + "/third_party/connect-node/node_modules";
  ASSERT_TRUE(fs::exists(modules + "/@connectrpc/connect-node/package.json")) << modules << " (scripts/setup fetches it)";
  const std::string script =
      std::string(QUORL_SOURCE_DIR) + "/libs/core/kernel/internal/adapter/plugin/lifecycle/testing/node_plugin.cjs";
  // The file may be a hard link to the built test plugin, and writing to it would overwrite that
  // binary for the other tests. Removing the name first gives the script a file of its own.
  fs::remove(host.dir + "/backend/server");
  // exec replaces the shell with node, so the process the host started, with its id and standard
  // input, is node itself. The temporary stream closes at the end of the statement, before the
  // script is run.
  std::ofstream(host.dir + "/backend/server") << "#!/bin/sh\nNODE_PATH='" << modules << "' exec node '" << script
                                              << "' '" << QUORL_PROTO_DESCRIPTOR_SET << "'\n";
  // A newly written file has no execute permission, and the launch could not start it.
  fs::permissions(host.dir + "/backend/server", fs::perms::owner_all);
  host.processes->SetActivationPolicy(std::chrono::seconds(30));
  // Node answers its first call only once it has compiled the handlers,
  // which a loaded machine can stretch past the ping's usual bound.
  host.processes->SetPingTimeout(std::chrono::seconds(30));
  auto endpoint = host.Start();
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();

  auto client = ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceClient(
      host.sups->Clients().Get(*endpoint), transport::GetBaseURL(*endpoint),
      {connect::WithInterceptors({transport::AuthInterceptor(endpoint->Token)})});
  ::quorl::v1::ConfigureRequest request;
  request.set_plugin_id("t.p");
  request.set_configuration_json(R"({"enabled":true})");
  ASSERT_TRUE(client->Configure(Context::Background(), connect::Request<::quorl::v1::ConfigureRequest>(request)).has_value());
  std::ifstream configured(host.dump + ".configure");
  std::string text((std::istreambuf_iterator<char>(configured)), std::istreambuf_iterator<char>());
  // The script records the plugin id, a line break and the JSON exactly as sent.
  EXPECT_EQ(text, "t.p\n{\"enabled\":true}");

  // Its standard input ending ends it.
  auto process = host.Sup()->Child.GetProcess();
  ASSERT_NE(process, nullptr);
  host.processes->CloseStdin("t.p", process->Pid());
  ASSERT_TRUE(Eventually([&] { return host.Sup()->GetState() == ProcessState::kDormant; }));
  // Code 0 shows that node left by itself when its input ended.
  EXPECT_EQ(process->Wait(Context::Background())->code, 0);
}

// A plugin compiled into the host: served in this process.
class BuiltInLifecycle final : public ::quorl::v1::quorlv1connect::UnimplementedPluginLifecycleServiceHandler {
 public:
  // The protocol to answer with, so the same class plays both the matching plugin and the one to
  // be refused.
  explicit BuiltInLifecycle(int protocol) : protocol_(protocol) {}
  base::Result<connect::Response<::quorl::v1::PingResponse>> Ping(
      const Context&, const connect::Request<::quorl::v1::PingRequest>& request) override {
    // Keeps the header as it arrived, so the test can compare it with the token of the endpoint.
    authorization = std::string(request.header().GetOr("Authorization"));
    ::quorl::v1::PingResponse r;
    r.set_protocol(protocol_);
    return connect::Response<::quorl::v1::PingResponse>(r);
  }
  base::Result<connect::Response<::quorl::v1::ShutdownResponse>> Shutdown(
      const Context&, const connect::Request<::quorl::v1::ShutdownRequest>& request) override {
    shutdownSeconds = request.msg().timeout_seconds();
    return connect::Response<::quorl::v1::ShutdownResponse>();
  }
  std::string authorization;
  // Stays 0 until a shutdown request arrives, which tells a plugin that was asked to stop from one
  // that was not.
  int shutdownSeconds = 0;

 private:
  int protocol_;
};

TEST(LaunchTest, BuiltInPluginsRunInProcess) {
  for (const int protocol : {1, 2}) {
    SCOPED_TRACE(protocol);
    Host host;
    auto impl = std::make_shared<BuiltInLifecycle>(protocol);
    std::map<std::string, std::string> seenEnv;
    // In place of a process the launch calls this function, handing over the environment a process
    // would have received.
    host.launch.BuiltIn = BuiltIn{[&](const std::map<std::string, std::string>& env)
                                      -> base::Result<std::shared_ptr<transport::HttpHandler>> {
      seenEnv = env;
      return ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceHandler(impl).second;
    }};
    auto endpoint = host.Start();
    EXPECT_EQ(seenEnv["QUORL_PLUGIN_ID"], "t.p");
    EXPECT_EQ(seenEnv["QUORL_PLUGIN_PORT"], "0");
    if (protocol == 1) {
      ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();
      // No socket is involved, so the endpoint has a fixed host name and port 0; the token is
      // still needed and sent.
      EXPECT_EQ(endpoint->Host, "inprocess");
      EXPECT_EQ(endpoint->Port, 0);
      EXPECT_EQ(impl->authorization, "Bearer " + endpoint->Token);
      auto usage = host.Sup()->GetUsage();
      ASSERT_TRUE(usage.has_value());
      EXPECT_TRUE(usage->IsInProcess);
      EXPECT_EQ(usage->LeaseCount, 1u);
      EXPECT_EQ(host.sups->FindByToken(endpoint->Token), "t.p");
    } else {
      ASSERT_FALSE(endpoint.has_value());
      EXPECT_TRUE(base::Is(endpoint.error(), ErrUnsupportedProtocol()));
      // There is no process to kill here, so a refused plugin is asked to shut down, and its
      // client is removed.
      EXPECT_EQ(impl->shutdownSeconds, 1);
      EXPECT_EQ(host.sups->Clients().Count(), 0u);
    }
  }
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
