#include "agents-antigravity/backend/internal/adapter/antigravity/antigravity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_tree.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/agents/testing/testing.h"

namespace quorl::agents_antigravity::backend::internal::adapter::antigravity {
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
  if (!cli.Find("").empty()) GTEST_SKIP() << "an Antigravity program is on this machine";
  EXPECT_EQ(cli.Find(root + "/bin/agy-custom"), root + "/bin/agy-custom");
  for (const std::string& skipped : {root + "/plain", root + "/folder", root + "/missing"}) {
    EXPECT_EQ(cli.Find(skipped), "") << skipped;
  }
  Executable(home + "/.local/bin/agy");
  EXPECT_EQ(cli.Find(root + "/folder"), home + "/.local/bin/agy");
  Executable(home + "/.local/bin/antigravity");  // earlier in the places
  EXPECT_EQ(cli.Find(""), home + "/.local/bin/antigravity");
}

TEST(CommandTest, ArgumentsTable) {
  base::testing::TempTree tree;
  const std::string root = tree.Path().string();
  fs::create_directories(root + "/home");
  fs::create_directories(root + "/tmp");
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
      const auto program = std::find(args.begin(), args.end(), "--");
      ASSERT_NE(program, args.end());
      ASSERT_EQ(*(program + 1), "/bin/agy");
      args.erase(args.begin(), program + 2);
    } else {
      EXPECT_EQ(command->Path, "/bin/agy") << c.name;
    }
    EXPECT_EQ(args, c.want) << c.name;
    EXPECT_EQ(command->Env.back().substr(0, 5), "HOME=");
    EXPECT_EQ(command->Env.front(), "A=1");
    EXPECT_TRUE(command->Release());
  }
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
}

// The sandbox hides the user's home, where the program is most often
// installed: what the wrapped command adds for it before the program.
TEST(CommandTest, TheSandboxKeepsAProgramInTheHomeReachable) {
  base::testing::TempTree tree;
  // Real paths, as the links resolve to them.
  const std::string root = fs::canonical(tree.Path()).string(), home = root + "/home";
  fs::create_directories(root + "/tmp");
  Executable(root + "/bwrap");
  Executable(home + "/.antigravity/bin/antigravity");
  Executable(root + "/opt/agy");
  fs::create_directories(home + "/.local/bin");
  fs::create_symlink(home + "/.antigravity/bin/antigravity", home + "/.local/bin/agy");
  fs::create_symlink(root + "/opt/agy", home + "/.local/bin/outside");
  CLI cli({.home = home, .temp_root = root + "/tmp", .sandbox = root + "/bwrap"});
  struct Case {
    std::string program;
    std::vector<std::string> want;  // the last arguments before "--chdir"
  };
  const std::string installed = home + "/.antigravity/bin";
  const std::vector<Case> cases = {
      {root + "/opt/agy", {}},
      {installed + "/antigravity", {"--ro-bind", installed, installed}},
      {home + "/.local/bin/agy",
       {"--ro-bind", installed, installed, "--symlink", installed + "/antigravity", home + "/.local/bin/agy"}},
      {home + "/.local/bin/outside", {"--symlink", root + "/opt/agy", home + "/.local/bin/outside"}},
  };
  for (const Case& c : cases) {
    auto command = cli.MakeTaskCommand(c.program, {.ToolsURL = "http://127.0.0.1:1/mcp", .ToolsToken = "t"});
    ASSERT_TRUE(command) << c.program << ": " << command.error().Message();
    const std::vector<std::string>& args = command->Args;
    // After the run folder's bind, up to the home's read-only remount.
    const auto run = std::find(args.begin(), args.end(), command->Dir);
    const auto remount = std::find(args.begin(), args.end(), "--remount-ro");
    ASSERT_TRUE(run != args.end() && remount != args.end()) << c.program;
    EXPECT_EQ(std::vector<std::string>(run + 2, remount), c.want) << c.program;
    EXPECT_TRUE(command->Release());
  }
}

TEST(CommandTest, WithoutTheSandboxProgramToolTasksAreRefused) {
  base::testing::TempTree tree;
  const std::string root = tree.Path().string();
  fs::create_directories(root + "/tmp");
  CLI cli({.home = root, .temp_root = root + "/tmp", .sandbox = root + "/no-bwrap"});
  auto command = cli.MakeTaskCommand("/bin/agy", {.ToolsURL = "http://127.0.0.1:1/mcp"});
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error().Message(), "the sandbox program bwrap is not installed");
  EXPECT_TRUE(plugin::sdk::connection::IsTryNext(command.error()));
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
}

TEST(CommandTest, InputLineAndConfiguration) {
  EXPECT_EQ(WriteInput("say \"hi\"\nnow"), "{\"event\":\"user\",\"message\":{\"content\":\"say \\\"hi\\\"\\nnow\"}}\n");
  base::testing::TempTree tree;
  const std::string file = tree.Path().string() + "/mcp_config.json";
  std::ofstream(file) << "not json";
  const std::string alone = MakeMCPConfig("http://u", "tok", file);
  EXPECT_EQ(alone, "{\n  \"mcpServers\": {\n    \"quorl\": {\n      \"headers\": {\n        \"Authorization\": "
                   "\"Bearer tok\"\n      },\n      \"serverUrl\": \"http://u\",\n      \"type\": \"http\"\n    }\n  "
                   "}\n}\n");
  EXPECT_EQ(MakeMCPConfig("", "", file), "{\n  \"mcpServers\": {}\n}\n");
}

TEST(CommandTest, PrivateHomeMirrorsGeminiOnlyAndAFailedStepLeavesNothing) {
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
  EXPECT_FALSE(fs::exists(fs::symlink_status(private_home + "/.bashrc")));  // only ".gemini" is mirrored
  EXPECT_FALSE(fs::exists(fs::symlink_status(private_home + "/link")));
  EXPECT_EQ(fs::read_symlink(private_home + "/.gemini/settings.json"), fs::path(root + "/home/.gemini/settings.json"));
  EXPECT_EQ(fs::read_symlink(private_home + "/.gemini/config/keep"), fs::path(root + "/home/.gemini/config/keep"));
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
  CLI failing({.home = broken.Path().string() + "/home", .temp_root = root + "/tmp"});
  auto failed = failing.MakeAnswerCommand("/bin/agy", {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("set up the Antigravity home: ")) << failed.error().Message();
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
}

TEST(ListTest, ModelsOfTheStandIn) {
  base::testing::TempTree tree;
  const std::string scenario = tree.Path().string() + "/scenario.json";
  std::ofstream(scenario) << json({{"models", {"Models:", "m-low\tFlash (Low)", "m-high  Flash (High)"}}}).dump();
  CLI cli({.env = {"PATH=" + std::string(std::getenv("PATH")), "QUORL_STUB_SCENARIO=" + scenario}});
  const std::string stub = plugin::agents::testing::StandIn("antigravity/antigravity.js");
  auto models = cli.List(base::Context::Background(), {stub});
  ASSERT_TRUE(models) << models.error().Message();
  EXPECT_EQ(*models, (std::vector<model::Model>{{"m-low", "Flash (Low)"}, {"m-high", "Flash (High)"}}));
  std::ofstream(scenario) << json({{"exit", 4}}).dump();
  models = cli.List(base::Context::Background(), {stub});
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().Message(), "list the models of " + stub + ": exit status 4");
}

}  // namespace
}  // namespace quorl::agents_antigravity::backend::internal::adapter::antigravity
