/*
 * Checks the search for the program, the command lines, the launcher's environment and the model
 * list against temporary folders and a stub program. The stub takes its behaviour from a scenario
 * file named by QUORL_STUB_SCENARIO and writes what it saw to a log, which the tests read back
 * after the run. A scenario therefore has to be written before the program starts. Search paths
 * and home folders point into the temporary tree, so an install found through the user's own PATH
 * or home does not decide a result.
 */
#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agents-codex/backend/testing/testing.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Writes a small script and sets its mode outright, so the process's umask has no say in whether
// the file counts as runnable. The stream is a temporary, closed at the end of its statement, so
// the file exists by the time chmod runs.
void WriteProgram(const fs::path& path, bool executable = true) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(Find, ConfiguredThenPathThenTheKnownPlaces) {
  base::testing::TempTree tree;
  const fs::path root = tree.Path();
  const fs::path home = root / "home", bin = root / "bin";
  const std::string configured = (root / "tools/codex").string();
  WriteProgram(configured);
  WriteProgram(bin / "codex");
  WriteProgram(home / ".codex/bin/codex");
  WriteProgram(home / ".npm-global/bin/codex");
  // Present but without execute permission, so the search has to pass it over. It also serves
  // below as a configured path that must be refused in favour of PATH.
  WriteProgram(home / ".local/bin/codex", /*executable=*/false);
  // A folder usually has execute bits too, so a test of permissions alone would accept this one.
  // The demand for a regular file is what turns it down.
  fs::create_directories(root / "folder/codex");

  // An unusable configured path is no error: the search moves on to PATH, and then to the known
  // places. With nothing on PATH, the copy under .codex/bin wins although the one under
  // .npm-global/bin is runnable as well, which pins their order.
  struct Case {
    std::string name;
    std::string configured;
    std::string path;
    std::string want;
  } cases[] = {
      {"configured", configured, bin.string(), configured},
      {"configured but missing", (root / "none").string(), bin.string(), (bin / "codex").string()},
      {"configured folder", (root / "folder/codex").string(), bin.string(), (bin / "codex").string()},
      {"configured not executable", (home / ".local/bin/codex").string(), bin.string(), (bin / "codex").string()},
      {"not on PATH: the first runnable place", "", (root / "empty").string(), (home / ".codex/bin/codex").string()},
      {"nowhere", "", (root / "empty").string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case needs a home without any program, so it gets a folder that was never created.
    const std::string h = c.name == "nowhere" ? (root / "nohome").string() : home.string();
    Installation installation({.path = c.path, .home = h});
    EXPECT_EQ(installation.Find(c.configured), c.want);
  }
  // The search's last resort is the bare name, which a command may still run.
  EXPECT_EQ(ResolveProgram("", {.path = "", .home = (root / "nohome").string()}), "codex");
  // A program that is given comes back unchanged, without a look at the disk: /x/codex need not
  // exist.
  EXPECT_EQ(ResolveProgram("/x/codex"), "/x/codex");
  // Pins the length of the list, so adding or dropping a place means changing this number too.
  EXPECT_EQ(KnownPlaces().size(), 8u);
}

// The common start of the command tests. Tools URL, thread and the kept flag stay unset, and a
// test fills in those it is about.
ports::Spec Spec() { return {.Program = "/bin/codex", .Prompt = "p", .Model = "gpt-5", .Reasoning = "high"}; }

// Compares the whole argument list in order, first with a tools URL and a thread, then without
// them. The order counts: options come before "resume", and "-" closes the line, with the prompt
// going to standard input.
TEST(Commands, ToolsCommand) {
  Commands commands;
  ports::Spec spec = Spec();
  spec.ToolsURL = "http://127.0.0.1:4000/mcp";
  spec.Thread = "th-1";
  const ports::Command command = commands.MakeToolsCommand(spec);
  EXPECT_EQ(command.Path, "/bin/codex");
  EXPECT_EQ(command.Stdin, "p");
  // The builder leaves folder and token unset. It creates nothing on disk, so there is no Release
  // to call either.
  EXPECT_TRUE(command.Dir.empty());
  EXPECT_TRUE(command.Token.empty());
  EXPECT_FALSE(command.Release);
  EXPECT_EQ(command.Args, (Args{"exec",      "--json",
                                "--sandbox", "workspace-write",
                                "-c",        R"(approval_policy="never")",
                                "-c",        "sandbox_workspace_write.exclude_slash_tmp=true",
                                "-c",        "sandbox_workspace_write.exclude_tmpdir_env_var=true",
                                "-c",        R"(mcp_servers.quorl.url="http://127.0.0.1:4000/mcp")",
                                "-c",        R"(mcp_servers.quorl.bearer_token_env_var="QUORL_TOKEN")",
                                "--model",   "gpt-5",
                                "-c",        R"(model_reasoning_effort="high")",
                                "resume",    "th-1",
                                "-"}));
  // Without a URL both "mcp_servers" settings disappear together, and without a thread so does the
  // "resume" pair. The rest must stay as it was.
  spec.ToolsURL.clear();
  spec.Thread.clear();
  EXPECT_EQ(commands.MakeToolsCommand(spec).Args,
            (Args{"exec", "--json", "--sandbox", "workspace-write", "-c", R"(approval_policy="never")", "-c",
                  "sandbox_workspace_write.exclude_slash_tmp=true", "-c",
                  "sandbox_workspace_write.exclude_tmpdir_env_var=true", "--model", "gpt-5", "-c",
                  R"(model_reasoning_effort="high")", "-"}));
}

// The model is compared exactly, so "Default" is passed on as a name while "default" is not. An
// effort is checked loosely but passed as written: " High " is known and keeps its blanks inside
// the quotes. Unknown efforts such as "turbo" add nothing.
TEST(Commands, ModelArguments) {
  struct Case {
    std::string model, reasoning;
    Args want;
  } cases[] = {
      {"default", "", {}},
      {"", "", {}},
      {"Default", "", {"--model", "Default"}},
      {"", " High ", {"-c", R"(model_reasoning_effort=" High ")"}},
      {"", "turbo", {}},
      {"o3", "xhigh", {"--model", "o3", "-c", R"(model_reasoning_effort="xhigh")"}},
      {"", "a\"b", {}},
  };
  for (const auto& c : cases) {
    Args args;
    AppendModelArguments(args, {.Model = c.model, .Reasoning = c.reasoning});
    EXPECT_EQ(args, c.want) << c.model << "/" << c.reasoning;
  }
}

TEST(Commands, AnswerCommandRunsInAFolderOfItsOwn) {
  base::testing::TempTree tree;
  Commands commands(tree.Path().string());
  // The two rounds differ in two places: a run that is not kept adds "--ephemeral", and a kept one
  // resumes its thread.
  for (bool kept : {false, true}) {
    ports::Spec spec = Spec();
    spec.IsKept = kept;
    spec.ToolsURL = "http://127.0.0.1:1/mcp";  // no part of a plain answer
    spec.Thread = kept ? "th-9" : "";
    auto command = commands.MakeAnswerCommand(spec);
    ASSERT_TRUE(command) << command.error().Message();
    Args want = {"exec",      "--json", "--skip-git-repo-check",   "--ignore-user-config", "--sandbox",
                 "read-only", "-c",     R"(web_search="disabled")"};
    if (!kept) want.push_back("--ephemeral");
    // The features are spelled out here instead of taken from DisabledFeatures, so a change to
    // that list fails the test until it is repeated here.
    for (const char* f : {"shell_tool", "unified_exec", "view_image", "multi_agent", "apps", "browser_use",
                          "computer_use", "plugins", "image_generation", "hooks"}) {
      want.push_back("--disable");
      want.push_back(f);
    }
    for (const char* a : {"--model", "gpt-5", "-c", R"(model_reasoning_effort="high")"}) want.push_back(a);
    if (kept) {
      want.push_back("resume");
      want.push_back("th-9");
    }
    want.push_back("-");
    EXPECT_EQ(command->Args, want);
    EXPECT_TRUE(command->Token.empty());
    EXPECT_TRUE(fs::path(command->Dir).filename().string().starts_with("quorl-codex-"));
    EXPECT_EQ(fs::path(command->Dir).parent_path(), tree.Path());
    // The mode must be exactly 0700: the owner has full access, group and others have none.
    EXPECT_EQ(fs::status(command->Dir).permissions() & fs::perms::all, fs::perms::owner_all);
    // Leaves a file behind, as a run might, so Release has to remove a folder that is not empty.
    std::ofstream(command->Dir + "/left.txt") << "x";
    // Calling an empty std::function throws, so its presence is asserted before the call.
    ASSERT_TRUE(command->Release);
    ASSERT_TRUE(command->Release());
    EXPECT_FALSE(fs::exists(command->Dir));
  }
  // The root for the folders does not exist and is not created on demand, so the builder returns
  // its wrapped error instead of a command.
  Commands nowhere((tree.Path() / "missing").string());
  auto failed = nowhere.MakeAnswerCommand(Spec());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("create the folder to run in: ")) << failed.error().Message();
}

// The stand-in, started by the launcher, logs its environment.
TEST(Launcher, TheTokenGoesOnlyIntoTheEnvironmentOfToolRuns) {
  base::testing::TempTree tree;
  const std::string scenario = (tree.Path() / "scenario.json").string();
  const std::string log = (tree.Path() / "log.jsonl").string();
  std::ofstream(scenario) << nlohmann::json({{"log", log}, {"lines", nlohmann::json::array()}}).dump();
  // The base environment already holds a QUORL_TOKEN. The first run must replace it with the
  // command's own token, and the second, which has none, must lose it rather than inherit it.
  Launcher launcher([&] {
    return std::vector<std::string>{"PATH=" + std::string(std::getenv("PATH")), "QUORL_STUB_SCENARIO=" + scenario,
                                    "QUORL_TOKEN=inherited"};
  });
  // Long enough that finding it in the logged command line could not be chance.
  const std::string token(64, 'a');
  for (const std::string& t : {token, std::string()}) {
    ports::Command command{.Path = testing::StubProgram(), .Args = {"exec", "--json", "-"}, .Token = t, .Stdin = "hi"};
    auto process = launcher.Start(base::Context::Background(), command);
    ASSERT_TRUE(process) << process.error().Message();
    // The output is read to its end before Wait, so the program cannot block on a full pipe while
    // the test waits for its exit.
    ASSERT_TRUE(base::ReadAll((*process)->Output()));
    ASSERT_TRUE((*process)->Wait());
  }
  auto entries = testing::ReadLog(log);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["env"].value("QUORL_TOKEN", ""), token);
  EXPECT_EQ(entries[0]["stdin"], "hi");
  EXPECT_EQ(entries[0]["cmdline"].dump().find(token), std::string::npos);
  EXPECT_FALSE(entries[1]["env"].contains("QUORL_TOKEN"));
}

// --- the model list

class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario_ = (tree_.Path() / "scenario.json").string();
    log_ = (tree_.Path() / "log.jsonl").string();
    home_ = (tree_.Path() / "home").string();
    fs::create_directories(home_);
  }
  // Replaces the whole scenario file, so the latest call before a run decides what the stub
  // answers.
  void Scenario(nlohmann::json app_server) {
    std::ofstream(scenario_) << nlohmann::json({{"log", log_}, {"appServer", app_server}}).dump();
  }
  // The empty PATH applies to the search, while the child still gets the real one. The environment
  // callback holds a pointer to the fixture and reads the scenario path when called, so the result
  // must not outlive the test.
  Models Make() {
    return Models({.search = {.path = "", .home = home_}, .base_env = [this] {
                     return std::vector<std::string>{"PATH=" + std::string(std::getenv("PATH")),
                                                     "QUORL_STUB_SCENARIO=" + scenario_};
                   }});
  }
  // Keeps the order of the models, so comparing names checks the order too.
  std::vector<std::string> Names(const std::vector<agentmodel::Model>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.Name);
    return out;
  }

  base::testing::TempTree tree_;
  std::string scenario_, log_, home_;
};

// Of four entries two remain. "o4" has an empty model and falls back to its id, "secret" is
// hidden, and the last has neither id nor model. The efforts of "gpt-5" shrink from four to "low"
// and "high".
TEST_F(ModelsTest, TheApplicationServerExchange) {
  Scenario({{"notify", true},
            {"data",
             {{{"id", "gpt-5"},
               {"model", "gpt-5"},
               {"displayName", "GPT-5"},
               {"isDefault", true},
               {"defaultReasoningEffort", "high"},
               {"supportedReasoningEfforts",
                {{{"reasoningEffort", "High"}},
                 {{"reasoningEffort", "high"}},
                 {{"reasoningEffort", "turbo"}},
                 {{"reasoningEffort", "low"}}}}},
              {{"id", "o4"}, {"model", ""}, {"displayName", "O4"}},
              {{"id", "secret"}, {"model", "secret"}, {"hidden", true}},
              {{"id", ""}, {"model", ""}}}}});
  Models models = Make();
  ports::Listed listed = models.List(base::Context::Background(), {testing::StubProgram()});
  ASSERT_FALSE(listed.Err) << listed.Err.Message();
  ASSERT_EQ(Names(listed.Models), (std::vector<std::string>{"gpt-5", "o4"}));
  const auto& gpt = listed.Models[0];
  EXPECT_EQ(gpt.Title, "GPT-5");
  EXPECT_TRUE(gpt.IsDefault);
  EXPECT_EQ(gpt.Reasoning, (std::vector<plugin::agents::reasoning::Level>{{"low", "Low"}, {"high", "High"}}));
  EXPECT_EQ(gpt.DefaultReasoning, "high");
  EXPECT_FALSE(listed.Models[1].IsDefault);

  // The messages, exactly as written.
  std::vector<std::string> received;
  // The log holds other entries besides received messages, so those without the "received" member
  // are skipped.
  for (const auto& e : testing::ReadLog(log_)) {
    if (e.contains("received")) received.push_back(e["received"]);
  }
  // Compared as text, so the order of members and the spacing count as well. The second message is
  // a notification and has no id, which is why "model/list" carries id 2.
  EXPECT_EQ(
      received,
      (std::vector<std::string>{
          R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"quorl","title":"Quorl","version":"1.0.0"}}})",
          R"({"method":"initialized","params":{}})", R"({"id":2,"method":"model/list","params":{}})"}));
}

// The number in an error tells how far the exchange got: the silent server answers message 1 but
// not 2, the failing one not even the first. Errors are matched by their start, since more text
// may follow.
TEST_F(ModelsTest, Failures) {
  struct Case {
    std::string name;
    nlohmann::json plan;
    std::string want;
  } cases[] = {
      {"an error answer", {{"error", "not signed in"}}, "not signed in"},
      {"no answer", {{"silent", true}}, "codex exited before answering message 2"},
      {"a failing program", {{"fail", true}}, "codex exited before answering message 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario(c.plan);
    Models models = Make();
    ports::Listed listed = models.List(base::Context::Background(), {testing::StubProgram()});
    EXPECT_TRUE(listed.Models.empty());
    ASSERT_TRUE(listed.Err);
    EXPECT_TRUE(listed.Err.Message().starts_with(c.want)) << listed.Err.Message();
  }
  // A program that cannot be started must give an error too. Its wording is left open.
  Models models = Make();
  ports::Listed missing = models.List(base::Context::Background(), {(tree_.Path() / "none").string()});
  EXPECT_TRUE(missing.Err);
}

// Drives the exchange without a process, from fixed output. In the first row a second line with id
// 1 and an array stand before the answer to message 2, and both are passed over. An id of the
// wrong type fails the list, while a null result is an empty list without error.
TEST_F(ModelsTest, ExchangeOverTexts) {
  struct Case {
    std::string output;
    std::string want_err;
    std::vector<std::string> want;
  } cases[] = {
      {"{\"id\":1,\"result\":{}}\n{\"id\":1,\"method\":\"x\"}\n[]\n{\"id\":2,\"result\":{\"data\":[{\"id\":\"a\"}]}}\n",
       "",
       {"a"}},
      {"{\"id\":1,\"error\":{\"message\":\"no\"}}\n", "no", {}},
      {"{\"id\":1,\"result\":{}}\n{\"id\":2,\"result\":{\"data\":[{\"id\":7}]}}\n",
       "the member \"id\" has the wrong type",
       {}},
      {"{\"id\":1,\"result\":{}}\n{\"id\":2,\"result\":null}\n", "", {}},
      {"", "codex exited before answering message 1", {}},
  };
  for (const auto& c : cases) {
    base::StringReader reader(c.output);
    std::string written;
    ports::Listed listed = ListCodexModels(
        [&](std::string_view line) -> base::Result<void> {
          written += line;
          return base::Ok();
        },
        reader);
    EXPECT_EQ(listed.Err ? listed.Err.Message() : "", c.want_err) << c.output;
    EXPECT_EQ(Names(listed.Models), c.want) << c.output;
  }
  // When the first write fails, its error comes back unchanged, and the empty output is not
  // reported instead.
  base::StringReader reader("");
  ports::Listed refused = ListCodexModels(
      [](std::string_view) -> base::Result<void> { return base::Fail(base::NewError("broken pipe")); }, reader);
  EXPECT_EQ(refused.Err.Message(), "broken pipe");
}

// The cache names its members differently from the server, such as "slug" for the name and
// "visibility" for hiding. Just the exact value "hide" hides a model, so "Hide" is kept, and an
// entry with an empty slug is dropped.
TEST_F(ModelsTest, TheCacheFile) {
  EXPECT_TRUE(Make().ReadStored().empty());
  fs::create_directories(home_ + "/.codex");
  std::ofstream(home_ + "/.codex/models_cache.json")
      << nlohmann::json({{"fetched_at", "x"},
                         {"models",
                          {{{"slug", "gpt-5"},
                            {"display_name", "GPT-5"},
                            {"visibility", "list"},
                            {"default_reasoning_level", "medium"},
                            {"supported_reasoning_levels", {{{"effort", "medium"}}, {{"effort", "minimal"}}}}},
                           {{"slug", "hidden"}, {"visibility", "hide"}},
                           {{"slug", "shown"}, {"visibility", "Hide"}},
                           {{"slug", ""}, {"display_name", "no name"}}}}})
             .dump();
  const auto stored = Make().ReadStored();
  ASSERT_EQ(Names(stored), (std::vector<std::string>{"gpt-5", "shown"}));
  // The entries carry no mark for a default model, so none is claimed.
  EXPECT_FALSE(stored[0].IsDefault);
  EXPECT_EQ(stored[0].DefaultReasoning, "medium");
  // "minimal" stands second in the file but comes first here, as levels are sorted by effort.
  EXPECT_EQ(stored[0].Reasoning.front().Name, "minimal");
  // Opening the stream empties the old file first. Broken JSON then reads as no models, the same
  // as a missing file.
  std::ofstream(home_ + "/.codex/models_cache.json") << "{not json";
  EXPECT_TRUE(Make().ReadStored().empty());
}

}  // namespace
}  // namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli
