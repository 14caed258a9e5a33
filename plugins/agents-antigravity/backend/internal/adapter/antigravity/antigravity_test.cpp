/*
 * Tests program lookup, command lines, the private home, the model listing and the sandbox with
 * real folders and processes. The tests work inside a TempTree and give the CLI a home and a
 * temporary root there when it builds commands; an empty temporary root at the end shows that
 * nothing was left behind. The command tests only compare arguments and start nothing. The last
 * test runs the real bwrap around a node script that reports what it can reach, and is skipped
 * where either is missing or bwrap cannot make its namespaces.
 */
#include "agents-antigravity/backend/internal/adapter/antigravity/antigravity.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/io.h"
#include "base/random.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/process/lookpath.h"
#include "plugin/agents/process/process.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/agents/testing/testing.h"

namespace quorl::plugins::agents_antigravity::backend::internal::adapter::antigravity {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void Executable(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, fs::perms::owner_all);
}

TEST(FindTest, ConfiguredPathThenPlacesUnderHome) {
  base::testing::TempTree tree;
  const std::string root = tree.Path().string();
  const std::string home = root + "/home";
  Executable(root + "/bin/agy-custom");
  std::ofstream(root + "/plain") << "x";  // not runnable
  fs::create_directories(root + "/folder");
  CLI cli({.home = home});
  // $PATH and the system-wide places are searched too, so an installed program would answer before
  // the ones made here; the test can only run on a machine without one.
  if (!cli.Find("").empty()) GTEST_SKIP() << "an Antigravity program is on this machine";
  EXPECT_EQ(cli.Find(root + "/bin/agy-custom"), root + "/bin/agy-custom");
  // A file without execute permission, a folder and a missing path are all turned down as the
  // configured program, and with nothing else to find the answer is empty.
  for (const std::string& skipped : {root + "/plain", root + "/folder", root + "/missing"}) {
    EXPECT_EQ(cli.Find(skipped), "") << skipped;
  }
  Executable(home + "/.local/bin/agy");
  // Now that a place under home holds a program, the unusable configured path falls through to it.
  EXPECT_EQ(cli.Find(root + "/folder"), home + "/.local/bin/agy");
  Executable(home + "/.local/bin/antigravity");  // earlier in the places
  EXPECT_EQ(cli.Find(""), home + "/.local/bin/antigravity");
}

TEST(CommandTest, ArgumentsTable) {
  base::testing::TempTree tree;
  const std::string root = tree.Path().string();
  fs::create_directories(root + "/home");
  fs::create_directories(root + "/tmp");
  // The sandbox program only has to pass the runnable check here: its path ends up in the command,
  // but it is not started.
  Executable(root + "/bwrap");
  CLI cli({.home = root + "/home", .temp_root = root + "/tmp", .env = {"A=1"}, .sandbox = root + "/bwrap"});
  const std::vector<std::string> print = GetPrintArgs();
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> out = print;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  struct Case {
    std::string name;
    ports::Run run;
    bool task;
    std::vector<std::string> want;
  };
  // The cases pin that an empty model and "default" pass no --model, that a task without tools
  // gets the same arguments as an answer, and that the permission flag comes before the run's own
  // flags.
  const std::vector<Case> cases = {
      {"answer", {.Prompt = "p", .Model = "m"}, false, with({"--model", "m"})},
      {"default model", {.Model = "default", .Session = "s"}, false, with({"--conversation", "s"})},
      {"task without tools", {.Model = "", .Session = "s"}, true, with({"--conversation", "s"})},
      {"task with tools",
       {.Model = "m", .Session = "s", .ToolsURL = "http://127.0.0.1:1/mcp", .ToolsToken = "t"},
       true,
       with({"--dangerously-skip-permissions", "--model", "m", "--conversation", "s"})},
  };
  for (const Case& c : cases) {
    auto command = c.task ? cli.MakeTaskCommand("/bin/agy", c.run) : cli.MakeAnswerCommand("/bin/agy", c.run);
    ASSERT_TRUE(command) << c.name << ": " << command.error().Message();
    std::vector<std::string> args = command->Args;
    if (!c.run.ToolsURL.empty()) {
      EXPECT_EQ(command->Path, root + "/bwrap");
      // bwrap's own options end at "--" and the program's path follows. Cutting away everything up
      // to and including that path leaves arguments that compare with the unwrapped cases.
      const auto program = std::find(args.begin(), args.end(), "--");
      ASSERT_NE(program, args.end());
      ASSERT_EQ(*(program + 1), "/bin/agy");
      args.erase(args.begin(), program + 2);
    } else {
      EXPECT_EQ(command->Path, "/bin/agy") << c.name;
    }
    EXPECT_EQ(args, c.want) << c.name;
    // The private HOME must come last: MakeTaskCommand takes the last HOME entry as the private
    // home.
    EXPECT_EQ(command->Env.back().substr(0, 5), "HOME=");
    EXPECT_EQ(command->Env.front(), "A=1");
    EXPECT_TRUE(command->Release());
  }
  // Four cases made two folders each, a private home and a run folder; none of the eight may be
  // left.
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
}

// The sandbox hides the user's home, where the program is most often
// installed, and the temporary folders: what the wrapped command adds for a
// program there before it runs; one in a system folder is seen as it is.
TEST(CommandTest, TheSandboxKeepsAProgramInAHiddenFolderReachable) {
  base::testing::TempTree tree;
  // Real paths, as the links resolve to them; the tree is in the system's
  // temporary folder, which the sandbox hides too.
  const std::string root = fs::canonical(tree.Path()).string(), home = root + "/home";
  fs::create_directories(root + "/tmp");
  Executable(root + "/bwrap");
  Executable(home + "/.antigravity/bin/antigravity");
  Executable(root + "/opt/agy");
  fs::create_directories(home + "/.local/bin");
  // One link leads to another folder inside the hidden home, the other out of the home to the
  // tree's "opt". Both need the real folder bound and the link itself made anew.
  fs::create_symlink(home + "/.antigravity/bin/antigravity", home + "/.local/bin/agy");
  fs::create_symlink(root + "/opt/agy", home + "/.local/bin/outside");
  CLI cli({.home = home, .temp_root = root + "/tmp", .sandbox = root + "/bwrap"});
  struct Case {
    std::string program;
    std::vector<std::string> want;  // the last arguments before the first "--remount-ro"
  };
  const std::string installed = home + "/.antigravity/bin", opt = root + "/opt";
  // "/bin/sh" lies outside the hidden folders and adds nothing. A program named by its real path
  // needs its folder back but no link; one named through a link needs both.
  const std::vector<Case> cases = {
      {"/bin/sh", {}},
      {opt + "/agy", {"--ro-bind", opt, opt}},
      {installed + "/antigravity", {"--ro-bind", installed, installed}},
      {home + "/.local/bin/agy",
       {"--ro-bind", installed, installed, "--symlink", installed + "/antigravity", home + "/.local/bin/agy"}},
      {home + "/.local/bin/outside", {"--ro-bind", opt, opt, "--symlink", opt + "/agy", home + "/.local/bin/outside"}},
  };
  for (const Case& c : cases) {
    auto command = cli.MakeTaskCommand(c.program, {.ToolsURL = "http://127.0.0.1:1/mcp", .ToolsToken = "t"});
    ASSERT_TRUE(command) << c.program << ": " << command.error().Message();
    const std::vector<std::string>& args = command->Args;
    // After the run folder's bind, up to the read-only remounts.
    const auto run = std::find(args.begin(), args.end(), command->Dir);
    const auto remount = std::find(args.begin(), args.end(), "--remount-ro");
    ASSERT_TRUE(run != args.end() && remount != args.end()) << c.program;
    // The run folder first appears as the source of its bind, with the same path next as the
    // destination, so run + 2 is the first argument after that bind.
    EXPECT_EQ(std::vector<std::string>(run + 2, remount), c.want) << c.program;
    EXPECT_TRUE(command->Release());
  }
}

TEST(CommandTest, WithoutTheSandboxProgramToolTasksAreRefused) {
  base::testing::TempTree tree;
  const std::string root = tree.Path().string();
  fs::create_directories(root + "/tmp");
  // A sandbox path that is given is not replaced by a search of $PATH, so the missing one is
  // refused even where bwrap is installed.
  CLI cli({.home = root, .temp_root = root + "/tmp", .sandbox = root + "/no-bwrap"});
  auto command = cli.MakeTaskCommand("/bin/agy", {.ToolsURL = "http://127.0.0.1:1/mcp"});
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error().Message(), "the sandbox program bwrap is not installed");
  // The readable message must not hide the error beneath it: IsTryNext has to find it through the
  // wrapping.
  EXPECT_TRUE(plugin::sdk::connection::IsTryNext(command.error()));
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
}

TEST(CommandTest, InputLineAndConfiguration) {
  // The quotes and the line break in the prompt come out escaped, so the only raw line break is
  // the one that ends the input.
  EXPECT_EQ(WriteInput("say \"hi\"\nnow"), "{\"event\":\"user\",\"message\":{\"content\":\"say \\\"hi\\\"\\nnow\"}}\n");
  base::testing::TempTree tree;
  const std::string file = tree.Path().string() + "/mcp_config.json";
  // A user file that is not JSON counts as one without servers, so only the "quorl" entry is left.
  std::ofstream(file) << "not json";
  const std::string alone = MakeMCPConfig("http://u", "tok", file);
  EXPECT_EQ(alone, "{\n  \"mcpServers\": {\n    \"quorl\": {\n      \"headers\": {\n        \"Authorization\": "
                   "\"Bearer tok\"\n      },\n      \"serverUrl\": \"http://u\",\n      \"type\": \"http\"\n    }\n  "
                   "}\n}\n");
  EXPECT_EQ(MakeMCPConfig("", "", file), "{\n  \"mcpServers\": {}\n}\n");
}

TEST(CommandTest, PrivateHomeMirrorsGeminiOnlyAndAFailedStepLeavesNothing) {
  // The home mixes entries to be linked, one to be replaced (mcp_config.json) and two that must
  // stay out (.bashrc and the link).
  base::testing::TempTree tree({base::testing::File("home/.bashrc", "x"),
                                base::testing::File("home/.gemini/settings.json", "{}"),
                                base::testing::File("home/.gemini/config/mcp_config.json", "{}"),
                                base::testing::File("home/.gemini/config/keep", "k"),
                                base::testing::File("target/file", "t"),
                                base::testing::Symlink("home/link", "../target")});
  const std::string root = tree.Path().string();
  fs::create_directories(root + "/tmp");
  CLI cli({.home = root + "/home", .temp_root = root + "/tmp"});
  auto command = cli.MakeAnswerCommand("/bin/agy", {});
  ASSERT_TRUE(command);
  const std::string private_home = command->Env.back().substr(5);
  // symlink_status looks at the entry itself; a plain exists would follow a link and report a
  // dangling one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(private_home + "/.bashrc")));  // only ".gemini" is mirrored
  EXPECT_FALSE(fs::exists(fs::symlink_status(private_home + "/link")));
  EXPECT_EQ(fs::read_symlink(private_home + "/.gemini/settings.json"), fs::path(root + "/home/.gemini/settings.json"));
  EXPECT_EQ(fs::read_symlink(private_home + "/.gemini/config/keep"), fs::path(root + "/home/.gemini/config/keep"));
  // A link here would mean that the run's servers were written into the user's own file.
  EXPECT_FALSE(fs::is_symlink(private_home + "/.gemini/config/mcp_config.json"));
  EXPECT_EQ(fs::status(private_home + "/.gemini/config/mcp_config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(private_home + "/.gemini/config").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(command->Release());
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
  EXPECT_TRUE(fs::exists(root + "/target/file"));
  EXPECT_TRUE(fs::exists(root + "/home/.gemini/settings.json"));  // removal never follows links
  EXPECT_TRUE(fs::exists(root + "/home/.gemini/config/keep"));

  // A home whose ".gemini" is a file: creating the private config fails.
  base::testing::TempTree broken({base::testing::File("home/.gemini", "a file")});
  // Opening a file as a folder fails with something other than "no such file", so LinkEntries
  // reports it when the private home already exists. The empty temporary root shows that the home
  // was removed again.
  CLI failing({.home = broken.Path().string() + "/home", .temp_root = root + "/tmp"});
  auto failed = failing.MakeAnswerCommand("/bin/agy", {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("set up the Antigravity home: ")) << failed.error().Message();
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
}

TEST(ListTest, ModelsOfTheStandIn) {
  base::testing::TempTree tree;
  const std::string scenario = tree.Path().string() + "/scenario.json";
  // Of the three lines the heading "Models:" yields no model, and a tab as well as two spaces may
  // separate an id from its title.
  std::ofstream(scenario) << json({{"models", {"Models:", "m-low\tFlash (Low)", "m-high  Flash (High)"}}}).dump();
  CLI cli({.env = {"PATH=" + std::string(std::getenv("PATH")), "QUORL_STUB_SCENARIO=" + scenario}});
  const std::string stub = plugin::agents::testing::StandIn("antigravity/antigravity.js");
  auto models = cli.List(base::Context::Background(), {stub});
  ASSERT_TRUE(models) << models.error().Message();
  EXPECT_EQ(*models, (std::vector<model::Model>{{"m-low", "Flash (Low)"}, {"m-high", "Flash (High)"}}));
  // The same command now ends with exit status 4, which must surface as an error naming the
  // program rather than as an empty list.
  std::ofstream(scenario) << json({{"exit", 4}}).dump();
  models = cli.List(base::Context::Background(), {stub});
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().Message(), "list the models of " + stub + ": exit status 4");
}

// --- the sandbox seen from inside

// Why bwrap cannot make the sandbox's namespaces here; empty when it can.
std::string SandboxUnavailable() {
  auto bwrap = plugin::agents::process::LookPath("bwrap");
  if (!bwrap) return "bwrap is not installed";
  // Tries the namespace options of MakeTaskCommand on a command that only exits, because bwrap can
  // be installed and still be denied namespaces by the system's settings.
  auto child = plugin::agents::process::Start(
      base::Context::Background(),
      {.program = *bwrap,
       .args = {"--unshare-pid", "--unshare-ipc", "--new-session", "--cap-drop", "ALL", "--ro-bind", "/", "/", "--dev",
                "/dev", "--proc", "/proc", "--", "/bin/sh", "-c", "exit 0"}});
  if (!child) return "bwrap does not start: " + child.error().Message();
  (void)base::ReadAll((*child)->Output());
  if (auto waited = (*child)->Wait(); !waited) {
    return "bwrap cannot make its namespaces here (" + waited.error().Message() + "): " + (*child)->Stderr();
  }
  return "";
}

// Empty when the link cannot be read. The text of a namespace link identifies the namespace, so
// equal texts for two processes mean that they share it.
std::string Link(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// A listening Unix socket at path.
class UnixListener {
 public:
  // Close-on-exec keeps the children started later from inheriting the listening socket.
  explicit UnixListener(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // strncpy cuts a path that is too long, so the length is tested before bind: sun_path holds
    // 108 bytes on Linux, which leaves 107 for the path and one for the final zero.
    ok_ = fd_ >= 0 && path.size() < sizeof address.sun_path &&
          ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
  }
  ~UnixListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

bool Connects(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

// What a program in the sandbox tries, written as one JSON line: other
// processes' environments holding the mark (given reversed, so that its own
// does not), the host's shared memory, a host socket, its session, its
// namespaces and its capabilities.
constexpr char kProbe[] = R"(
const fs = require('fs');
const net = require('net');
const env = process.env;
const out = {};
const print = () => process.stdout.write(JSON.stringify(out) + '\n');
try {
  const mark = env.PROBE_MARK.split('').reverse().join('');
  out.marked = 0;
  for (const pid of fs.readdirSync('/proc').filter((name) => /^[0-9]+$/.test(name))) {
    try {
      if (fs.readFileSync('/proc/' + pid + '/environ', 'latin1').includes(mark)) out.marked++;
    } catch (e) {}
  }
  out.hostShm = fs.existsSync('/dev/shm/' + env.PROBE_SHM);
  try { fs.writeFileSync('/dev/shm/' + env.PROBE_SHM + '-inside', 'x'); } catch (e) {}
  const stat = fs.readFileSync('/proc/self/stat', 'latin1');
  out.session = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[3]);
  try {
    out.sessionInside = fs.readlinkSync('/proc/' + out.session + '/ns/pid') === fs.readlinkSync('/proc/self/ns/pid');
  } catch (e) {
    out.sessionInside = false;
  }
  out.ipc = fs.readlinkSync('/proc/self/ns/ipc');
  out.pid = fs.readlinkSync('/proc/self/ns/pid');
  out.capabilities = /CapEff:\s*(\S+)/.exec(fs.readFileSync('/proc/self/status', 'latin1'))[1];
  const socket = net.connect(env.PROBE_SOCKET);
  const done = (how) => { out.socket = how; socket.destroy(); print(); };
  socket.on('connect', () => done('connected'));
  socket.on('error', (e) => done(e.code));
} catch (e) {
  out.error = String(e);
  print();
}
)";

// A program run the way a task with tools runs reads no other process's
// environment (a sibling plugin holding a secret there), does not see or
// fill the host's shared memory, reaches no socket in a folder of the host
// outside its own, leads no session it shares with the plugin, shares no
// IPC or pid namespace with it and holds no capability.
TEST(SandboxTest, AToolTaskReachesNoOtherProcessSocketOrSharedMemory) {
  if (const std::string why = SandboxUnavailable(); !why.empty()) GTEST_SKIP() << why;
  auto node = plugin::agents::process::LookPath("node");
  if (!node) GTEST_SKIP() << "node is needed for the probe";
  auto mark = base::SecureRandomHex(16);
  ASSERT_TRUE(mark);
  base::testing::TempTree tree;
  const std::string root = tree.Path().string();
  for (const char* folder : {"home", "tmp", "outside", "bin"}) fs::create_directories(root + "/" + folder);
  // In a folder of its own: the sandbox shows a hidden program's folder.
  const std::string probe = root + "/bin/probe";
  std::ofstream(probe) << "#!" << *node << "\n" << kProbe;
  fs::permissions(probe, fs::perms::owner_all);

  const std::string socket = root + "/outside/socket";
  UnixListener listener(socket);
  ASSERT_TRUE(listener.ok()) << std::strerror(errno);
  // From outside the socket answers, so a failure seen by the probe comes from the sandbox and not
  // from a dead listener.
  ASSERT_TRUE(Connects(socket));
  auto shm_name = base::SecureRandomHex(8);
  ASSERT_TRUE(shm_name);
  // The file lies in the host's /dev/shm under a random name, so that test runs at the same time
  // do not meet. The sandbox's own /dev must not show it.
  const std::string shm = "/dev/shm/quorl-probe-" + *shm_name;
  {
    std::ofstream out(shm);
    out << "x";
    ASSERT_TRUE(out.good()) << "no shared memory folder";
  }
  auto [sibling_ctx, stop_sibling] = base::WithCancel(base::Context::Background());
  // The shell waits in read on its open input, so the process and its environment last until that
  // input is closed below.
  auto sibling = plugin::agents::process::Start(sibling_ctx, {.program = "/bin/sh",
                                                              .args = {"-c", "read line"},
                                                              .env = {"SIBLING_SECRET=" + *mark},
                                                              .keep_input_open = true});
  ASSERT_TRUE(sibling) << sibling.error().Message();
  // Readable from outside, once the sibling runs: what the sandbox keeps
  // from the program.
  ASSERT_TRUE(base::testing::Eventually([&] {
    // The mark shows up in /proc only once the shell itself has been executed, hence the repeated
    // look instead of a single one.
    std::ifstream environ("/proc/" + std::to_string((*sibling)->Pid()) + "/environ");
    const std::string text((std::istreambuf_iterator<char>(environ)), {});
    return text.find(*mark) != std::string::npos;
  }));

  std::string reversed(mark->rbegin(), mark->rend());
  // No sandbox program is given, so MakeTaskCommand finds the real bwrap on $PATH, as
  // SandboxUnavailable did.
  CLI cli({.home = root + "/home",
           .temp_root = root + "/tmp",
           .env = {"PATH=/usr/bin:/bin", "PROBE_MARK=" + reversed, "PROBE_SHM=" + fs::path(shm).filename().string(),
                   "PROBE_SOCKET=" + socket}});
  auto command = cli.MakeTaskCommand(probe, {.ToolsURL = "http://127.0.0.1:1/mcp", .ToolsToken = "t"});
  ASSERT_TRUE(command) << command.error().Message();
  Launcher launcher;
  auto started = launcher.Start(base::Context::Background(), *command);
  ASSERT_TRUE(started) << started.error().Message();
  auto output = base::ReadAll((*started)->Output());
  auto waited = (*started)->Wait();
  // Asked before the clean-up removes the file. The clean-up in turn runs ahead of the assertions
  // on the result, because a failing ASSERT returns from the test and would leave the shared
  // memory files and the run's folders behind.
  const bool filled = fs::exists(shm + "-inside");
  fs::remove(shm);
  fs::remove(shm + "-inside");
  (void)(*sibling)->CloseInput();
  stop_sibling();
  (void)(*sibling)->Wait();
  EXPECT_TRUE(command->Release());
  ASSERT_TRUE(waited) << waited.error().Message() << ": " << (*started)->Stderr();
  ASSERT_TRUE(output);
  const json seen = json::parse(*output, nullptr, false);
  // A probe that stopped half way reports "error"; its missing fields must not be taken for
  // results.
  ASSERT_TRUE(seen.is_object() && !seen.contains("error")) << *output;

  EXPECT_EQ(seen["marked"], 0) << "another process's environment was read";
  // The first check asks whether the host's file can be seen inside, the second whether a file
  // made inside came out. A private /dev/shm has to pass both.
  EXPECT_EQ(seen["hostShm"], false);
  EXPECT_FALSE(filled) << "the host's shared memory was written";
  // The probe puts an error code here when it cannot connect. Which code it is does not matter,
  // only that no connection was made.
  EXPECT_NE(seen["socket"], "connected");
  // The session's leader must live in the probe's own pid namespace. A session led from outside
  // has the id 0 when read inside, /proc/0 does not exist, and the probe then reports false.
  EXPECT_EQ(seen["sessionInside"], true) << "session " << seen["session"];
  EXPECT_NE(seen["ipc"], Link("/proc/self/ns/ipc"));
  EXPECT_NE(seen["pid"], Link("/proc/self/ns/pid"));
  // CapEff is a bit mask in sixteen hex digits, one bit for each capability; none may be set, also
  // when the tests run as root.
  EXPECT_EQ(seen["capabilities"], "0000000000000000");
}

}  // namespace
}  // namespace quorl::plugins::agents_antigravity::backend::internal::adapter::antigravity
