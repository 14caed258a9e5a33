/*
 * Checks the path rules, the environment filter and the process records against real files and
 * real child processes. The path tests build a small tree and declare its tmp folder the temporary
 * one, then compare returned paths and exact error texts. The environment tests feed fixed names
 * and entries through the filters, including names that must lose to a secret marker. The last
 * test starts two shell commands to see when Child applies a nice value, then steps StartFailure
 * through recording and clearing.
 */
#include "core/kernel/internal/adapter/plugin/process/child.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::internal::adapter::plugin::process {
namespace {

using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;

// Points the temporary folder at dir while env lives, so that a tree is an
// ordinary folder and its tmp/ the temporary one.
void PointTempAt(base::testing::ScopedEnv& env, const std::string& dir) {
  // Values inherited from the machine running the tests would add further temporary folders, and
  // one of them could contain the tree.
  for (const char* var : {"TEMP", "TMP"}) env.Set(var, std::nullopt);
  env.Set("TMPDIR", dir);
}

TEST(ExecutablePathTest, Table) {
  // outside and tmp are siblings of plugin, so "../outside/tool" leaves the plugin folder as text,
  // while outlink and totemp leave it only once followed.
  TempTree tree({
      File("plugin/backend/server", "#!/bin/sh\n"),
      File("plugin/Server.EXE", "x"),
      File("outside/tool", "x"),
      Symlink("plugin/inlink", "backend/server"),
      Symlink("plugin/outlink", "../outside/tool"),
      Symlink("plugin/dangling-in", "backend/missing"),
      Symlink("plugin/dangling-out", "../outside/missing"),
      Symlink("plugin/totemp", "../tmp/tool"),
      File("tmp/tool", "x"),
      File("tmp/plugin/server", "x"),
  });
  base::testing::ScopedEnv env;
  PointTempAt(env, tree.Path("tmp").string());
  const std::string plugin = tree.Path("plugin").string();
  // Existing programs come back with links resolved, so their expected paths start from the
  // canonical folder. The missing program cannot be resolved and is expected under the plain
  // plugin path.
  const std::string real = std::filesystem::canonical(tree.Path("plugin")).string();
  struct Case {
    std::string dir;
    std::string entry;
    std::string want;  // the path run, or the error's text
    bool ok;
  };
  const std::string escapes = "plugin entrypoint escapes plugin directory";
  const std::string temp = "executing plugin binaries from temporary directory is prohibited";
  // The totemp target lies both outside the plugin and in the temporary folder; expecting the
  // temporary error fixes the order of those checks. The absolute outside/tool entry shows that an
  // absolute entrypoint is not placed under the plugin folder.
  const Case cases[] = {
      {plugin, "backend/server", real + "/backend/server", true},
      {plugin, "Server.EXE", real + "/Server.EXE", true},  // run as written
      {plugin, "backend/../backend/server", real + "/backend/server", true},
      {plugin, "missing", plugin + "/missing", true},  // fails when started
      {plugin, "", "plugin entrypoint is empty", false},
      {plugin, "  ", "plugin entrypoint is empty", false},
      {plugin, "../outside/tool", escapes, false},
      {plugin, tree.Path("outside/tool").string(), escapes, false},
      {plugin, "inlink", real + "/backend/server", true},  // the link's target runs
      {plugin, "outlink", escapes, false},
      {plugin, "dangling-out", escapes, false},
      {plugin, "totemp", temp, false},
      {tree.Path("tmp/plugin").string(), "server", temp, false},
  };
  for (const auto& c : cases) {
    auto got = ValidateExecutablePath(c.dir, c.entry);
    if (c.ok) {
      // ASSERT ends the test here, before a result without a value is dereferenced.
      ASSERT_TRUE(got.has_value()) << c.entry << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.entry;
    } else {
      ASSERT_FALSE(got.has_value()) << c.entry << " ran " << *got;
      EXPECT_EQ(got.error().Message(), c.want) << c.entry;
    }
  }
  // A dangling link pointing inside still never runs; the cause is kept.
  auto dangling = ValidateExecutablePath(plugin, "dangling-in");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_TRUE(dangling.error().Message().starts_with("resolve entrypoint symlink: ")) << dangling.error().Message();
  // The system's "not found" error must remain reachable through the wrapping, so callers can test
  // for it by kind as well as by text.
  EXPECT_TRUE(base::Is(dangling.error(), base::ErrNotExist()));
}

TEST(WorkingDirectoryTest, Table) {
  // Every folder used here exists, because the check resolves links and refuses what it cannot
  // resolve. The link away is inside plugin as text but leads to other.
  TempTree tree({Folder("plugin/sub"), Folder("vault/notes"), Folder("other"), Folder("tmp/w"),
                 Symlink("plugin/away", "../other")});
  base::testing::ScopedEnv env;
  PointTempAt(env, tree.Path("tmp").string());
  const std::string plugin = tree.Path("plugin").string();
  const std::string vault = tree.Path("vault").string();
  // value_or("") turns a refusal into an empty string, which then fails the comparison.
  EXPECT_EQ(ValidateWorkingDirectory(plugin, plugin, "").value_or(""), plugin);
  // The trailing slash is gone from the returned path.
  EXPECT_EQ(ValidateWorkingDirectory(plugin + "/sub/", plugin, "").value_or(""), plugin + "/sub");
  EXPECT_EQ(ValidateWorkingDirectory(vault + "/notes", plugin, vault).value_or(""), vault + "/notes");
  const std::pair<std::string, std::string> refused[] = {
      {"", "working directory cannot be empty"},
      {tree.Path("other").string(), "plugin working directory escapes plugin sandbox and vault"},
      {plugin + "/away", "plugin working directory escapes plugin sandbox and vault"},
      {tree.Path("tmp/w").string(), "executing plugin binaries from temporary directory is prohibited"},
  };
  for (const auto& [dir, text] : refused) {
    auto got = ValidateWorkingDirectory(dir, plugin, vault);
    ASSERT_FALSE(got.has_value()) << dir;
    EXPECT_EQ(got.error().Message(), text) << dir;
  }
  // The vault counts only when it is named.
  EXPECT_FALSE(ValidateWorkingDirectory(vault, plugin, " ").has_value());
}

TEST(EnvironmentTest, WhitelistAndDeclaredNames) {
  // Covers case folding (Path), trimming (" HOME ") and marker precedence (QUORL_TEST_KEY). AUTHOR
  // fails because it contains AUTH, and HF_HOME because nothing has declared it here.
  const std::pair<const char*, bool> whitelist[] = {
      {"PATH", true},       {"Path", true},        {" HOME ", true},      {"LC_ALL", true},
      {"QUORL_TEST_X", true}, {"QUORL_TEST_KEY", false}, {"MY_API_KEY", false}, {"SOME_TOKEN", false},
      {"AUTHOR", false},    {"", false},           {"EDITOR", false},     {"HF_HOME", false},
  };
  for (const auto& [name, want] : whitelist) EXPECT_EQ(IsWhitelistedEnv(name), want) << name;

  // MY_API_KEY is declared in full on purpose: a declaration must not admit a name with a secret
  // marker.
  const std::vector<std::string> declared = {"HF_*", "ONNX_LIB", "MY_API_KEY"};
  EXPECT_TRUE(IsDeclaredEnv("HF_HOME", declared));
  EXPECT_TRUE(IsDeclaredEnv("hf_home", declared));
  EXPECT_FALSE(IsDeclaredEnv("HF_TOKEN", declared));
  EXPECT_FALSE(IsDeclaredEnv("MY_API_KEY", declared));
  EXPECT_TRUE(IsDeclaredEnv("onnx_lib", declared));
  // Without a '*' the whole name has to match, so the longer name is refused.
  EXPECT_FALSE(IsDeclaredEnv("ONNX_LIB2", declared));
  EXPECT_FALSE(IsDeclaredEnv("HF_HOME", {" HF_*"}));  // a leading blank admits nothing
  EXPECT_TRUE(IsDeclaredEnv("ANYTHING", {"*"}));
  EXPECT_FALSE(IsDeclaredEnv("ANY_SECRET", {"*"}));

  // Four entries are dropped by name: HF_TOKEN, MY_API_KEY and AUTHOR for their markers, and the
  // parent's QUORL_PLUGIN_ID because it is neither listed nor declared. That leaves the added
  // value as the only plugin ID. NOEQUALS has no name at all.
  const auto env = SanitizeEnvironment({"NOEQUALS", "HOME=/h", "HF_HOME=/hf", "HF_TOKEN=t", "MY_API_KEY=k",
                                        "AUTHOR=a", "PATH=/bin", "QUORL_PLUGIN_ID=spoof"},
                                       {"QUORL_PLUGIN_ID=p"}, {"HF_*"});
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=/h", "HF_HOME=/hf", "PATH=/bin", "QUORL_PLUGIN_ID=p"}));
}

TEST(EnvironmentTest, PluginVarsInOrder) {
  // Port 0 is still written, while host port 0 leaves its variable out. Storage precedes
  // dependencies although the arguments come in the opposite order.
  EXPECT_EQ(GetPluginVars("p", "/v", 0, 0, "tok", {"DEP=1"}, {"QUORL_SHARED_CACHE_DIR=/c"}),
            (std::vector<std::string>{"QUORL_VAULT_PATH=/v", "QUORL_PLUGIN_PORT=0", "QUORL_PLUGIN_TOKEN=tok",
                                      "QUORL_PLUGIN_ID=p", "QUORL_SHARED_CACHE_DIR=/c", "DEP=1"}));
  const auto withHost = GetPluginVars("p", "", 5, 4711, "tok", {}, {});
  // With no storage or dependency entries, the host port is the last one.
  EXPECT_EQ(withHost.back(), "QUORL_HOST_PORT=4711");
  const auto command = NewCommand("/p/server", 0);
  EXPECT_EQ(command.args, std::vector<std::string>{"--port=0"});
}

TEST(RecordsTest, ChildNiceAndStartFailure) {
  Starter starter;
  Command command = NewCommand("/bin/sleep", 0);
  command.program = "/bin/sh";
  // exec replaces the shell with sleep, so the recorded process ID belongs to the sleeping process
  // itself and Kill reaches it directly.
  command.args = {"-c", "exec sleep 1000"};
  auto first = starter.Start(command);
  ASSERT_TRUE(first.has_value());
  Child child;
  EXPECT_TRUE(child.SetNice(5).has_value());  // no process: nothing
  child.SetProcess(first->process);
  EXPECT_EQ(child.GetProcessID(), first->process->Pid());
  ASSERT_TRUE(child.SetNice(4).has_value());
  EXPECT_EQ(platform::GetNice(first->process->Pid()).value_or(0), 4);
  // The same value is not applied again: raise it behind the slot's back.
  ASSERT_TRUE(platform::SetNice(first->process->Pid(), 6).has_value());
  ASSERT_TRUE(child.SetNice(4).has_value());
  // Still 6 shows that the second request for 4 never reached the system. Had it done so, the
  // value would be 4 again, or the call would have failed for lack of the right to lower a nice
  // value.
  EXPECT_EQ(platform::GetNice(first->process->Pid()).value_or(0), 6);
  // A new process forgets the value.
  auto second = starter.Start(command);
  ASSERT_TRUE(second.has_value());
  child.SetProcess(second->process);
  // The same number as before, yet it must be applied, because SetProcess dropped the remembered
  // value with the old process.
  ASSERT_TRUE(child.SetNice(4).has_value());
  EXPECT_EQ(platform::GetNice(second->process->Pid()).value_or(0), 4);
  // The commands would sleep for 1000 seconds, so both are killed and then waited for.
  for (auto* s : {&*first, &*second}) {
    (void)s->process->Kill();
    (void)s->process->Wait(base::Context::Background());
  }

  StartFailure failure;
  const base::Time t = base::Time::FromUnixNanos(5);
  EXPECT_TRUE(failure.Record(t, base::NewError("a")));
  // False because a failure is already recorded, though the cause still changes from "a" to "b".
  EXPECT_FALSE(failure.Record(t, base::NewError("b")));
  EXPECT_EQ(failure.GetCause().Message(), "b");
  EXPECT_TRUE(failure.Clear());
  EXPECT_FALSE(failure.Clear());
  // After Clear the next failure counts as the first again.
  EXPECT_TRUE(failure.Record(t, base::NewError("c")));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::process
