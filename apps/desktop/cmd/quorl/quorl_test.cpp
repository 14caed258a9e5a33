// The command line of the real binary, in a home of its own.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/internal/version/version.h"
#include "desktop/testing/program.h"
#include "desktop/testing/temp_home.h"

namespace quorl::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// What a start gives with no display (these tests hand the program no
// DISPLAY): the shell cannot open its window, and the fatal report, which
// needs one too, cannot show why.
const std::string kNoDisplay = "the window shell cannot open a display";
// The labelled line carries the start's error and the bare one the fatal report's own failure.
// Tests with another error replace the first line and still expect the second.
const std::string kStartWithoutDisplay = "quorl: " + kNoDisplay + "\n" + kNoDisplay + "\n";

// Runs the built quorl, with quorl-app and quorl-plugin beside it, in a home that is new for each
// test. Within one test the home is kept, so a second run sees the settings, index and logs of the
// first.
class QuorlTest : public ::testing::Test {
 protected:
  // Uses the home's environment as it is. Tests that need another variable, such as
  // QUORL_PLUGINS_PATH, call RunProgram themselves.
  testing::ProgramRun Quorl(const std::vector<std::string>& args) {
    auto run = testing::RunProgram(QUORL_PROGRAM, args, home_.Environment());
    EXPECT_TRUE(run.has_value()) << run.error().Message();
    return run.value_or(testing::ProgramRun{});
  }

  testing::TempHome home_;
};

// The line names this build's release and the commit it was made from.
TEST_F(QuorlTest, VersionPrintsOnlyTheLineAndTouchesNothing) {
  const std::string line = internal::version::GetVersionLine("quorl") + "\n";
  // The expected line comes from the same function the program uses, so comparing the two would
  // not notice a wrong format. This pattern pins the release and build number as literal text and
  // has to change with them; only the commit is open, as any run of hex digits.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(quorl 2026\.11\.8 \(build 2385, commit [0-9a-f]+\)\n)"))) << line;
  // The whole line is parsed before the version is answered, so the other flags must be well
  // formed, but they have no effect on either side of -version.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"--version=true", "-vault", "x"}, {"-index", "/nowhere/i.db", "-version", "-safe-mode"}}) {
    SCOPED_TRACE(args.front());
    const auto run = Quorl(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(run.err, "");
  }
  // The version is answered before the handover to quorl-app, so no settings file, index or log
  // may appear.
  EXPECT_THAT(home_.Contents(), IsEmpty());
}

TEST_F(QuorlTest, MalformedCommandLineGivesTheMessageAndUsageWithStatus2) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"-interface-scale", "abc"}, "invalid value \"abc\" for flag -interface-scale: not a number"},
      {{"-vault"}, "flag needs an argument: -vault"},
      {{"-version=maybe"}, "invalid value \"maybe\" for switch -version: want true or false"},
  };
  // One case for each way a line can be malformed: an unknown flag, a value of the wrong kind, a
  // missing value and a switch that is neither true nor false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = Quorl(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(c.message + "\nUsage: quorl "));
    EXPECT_THAT(run.err, HasSubstr("  -interface-scale number\n"));
  }
  // A refused line ends in the first program too, before a start could write its default settings.
  EXPECT_THAT(home_.Contents(), IsEmpty());
}

TEST_F(QuorlTest, HelpPrintsTheUsageWithStatus0) {
  for (const char* help : {"-h", "--help"}) {
    const auto run = Quorl({help});
    EXPECT_EQ(run.code, 0) << help;
    // Usage that was asked for goes to standard output with status 0; the same usage after a
    // malformed line goes to standard error with status 2.
    EXPECT_EQ(run.err, "") << help;
    EXPECT_THAT(run.out, StartsWith("Usage: quorl ")) << help;
    for (const char* flag : {"-index text", "-registry text", "-vault text", "-interface-scale number",
                             "-text-scale number", "-rebuild-index switch", "-safe-mode switch", "-version switch"}) {
      EXPECT_THAT(run.out, HasSubstr(std::string("  ") + flag + "\n")) << help;
    }
    EXPECT_THAT(run.out, HasSubstr("disable plugins for emergency recovery"));
  }
}

TEST_F(QuorlTest, PluginFirstIsThePluginCommandWithTheRest) {
  // quorl-plugin drops the leading "plugin", so "a" is taken as the command's name and "b" as its
  // argument.
  const auto run = Quorl({"plugin", "a", "b"});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, ::testing::StartsWith("unknown plugin command: \"a\"\n\n"));
  // Its arguments are its own: the program's flags are not parsed.
  const auto flagged = Quorl({"plugin", "-nosuch"});
  // Had the program's flags been parsed, this would read "flag provided but not defined: -nosuch"
  // instead.
  EXPECT_THAT(flagged.err, ::testing::StartsWith("unknown plugin command: \"-nosuch\"\n"));
}

TEST_F(QuorlTest, PluginAfterAFlagIsANormalStart) {
  // Only the first argument is compared with "plugin". After -safe-mode the word is left to the
  // flag parser, and the run ends just like the one with no arguments below.
  const auto safe = Quorl({"-safe-mode", "plugin"});
  EXPECT_EQ(safe.code, 1);
  EXPECT_EQ(safe.out, "");
  EXPECT_EQ(safe.err, kStartWithoutDisplay);

  const auto plain = Quorl({});
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err, kStartWithoutDisplay);
}

TEST_F(QuorlTest, AFirstStartWritesTheDefaultSettings) {
  const auto run = Quorl({});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, kStartWithoutDisplay);
  // The settings are written before the window is tried, so they are there even though this start
  // fails.
  EXPECT_THAT(home_.Contents(), ::testing::Contains("config/quorl/quorl.json"));
}

// The start opens the real editor: its index lies where the configuration
// says, and a vault the list does not hold ends the start.
TEST_F(QuorlTest, TheStartOpensTheEditorUpToTheShell) {
  const auto plain = Quorl({});
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err, kStartWithoutDisplay);
  // The index file shows that the editor was opened before the shell failed for want of a display.
  EXPECT_THAT(home_.Contents(), ::testing::Contains("data/quorl/index.db"));

  // -index and -registry put both elsewhere; the vault list is read there.
  const auto elsewhere = home_.Root() / "elsewhere";
  // The folder "elsewhere" does not exist yet; the start has to create it for the index.
  const auto moved = Quorl({"-index", (elsewhere / "i.db").string(), "-registry", (elsewhere / "vaults.json").string()});
  EXPECT_EQ(moved.code, 1);
  EXPECT_EQ(moved.err, kStartWithoutDisplay);
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "i.db"));

  const auto nosuch = Quorl({"-vault", "nosuch"});
  EXPECT_EQ(nosuch.code, 1);
  // The vault is looked up before the window is opened, so its error takes the place of the
  // labelled display line. The bare line stays, because the fatal report is still tried.
  EXPECT_EQ(nosuch.err, "quorl: no vault on the list has the name, path or identity \"nosuch\"\n" + kNoDisplay + "\n");
}

// A secret setting's value, right or refused, is never written out: not on
// the console and not in the day files of the log.
TEST_F(QuorlTest, NoSecretSettingValueIsPrintedOrLogged) {
  // A text that would not turn up by chance, so finding it in any output means the value was
  // written out.
  const std::string sentinel = "s3ntinel-9f41c7d2";
  const auto plugins = home_.Root() / "plugins";
  // The plugin has to be discovered for its setting to be known; the manifest declares apiToken as
  // a string. The cases put the sentinel there as a string, inside an object where a string is
  // wanted, under a plugin that has no manifest, and as a log level that does not exist.
  std::filesystem::create_directories(plugins / "qx.secrets");
  std::ofstream(plugins / "qx.secrets" / "manifest.json")
      << R"({"id":"qx.secrets","name":"Secrets","version":"1.0.0","settings":[)"
      << R"({"key":"apiToken","type":"string","title":"Token","generate":"token"}]})";
  std::filesystem::create_directories(home_.ConfigHome() / "quorl");
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"a plain value", R"({"plugins":{"qx.secrets":{"apiToken":")" + sentinel + R"("}}})"},
      {"a refused value", R"({"plugins":{"qx.secrets":{"apiToken":{"nested":")" + sentinel + R"("}}}})"},
      {"an unknown plugin", R"({"plugins":{"qx.other":{"apiToken":")" + sentinel + R"("}}})"},
      {"a refused app value", R"({"app":{"logging":{"level":")" + sentinel + R"("}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening the stream truncates the file, so each case replaces the settings of the one before.
    // The home is shared by the cases, so the log check also reads what earlier cases logged.
    std::ofstream(home_.ConfigHome() / "quorl" / "quorl.json") << c.file;
    auto env = home_.Environment();
    env.push_back("QUORL_PLUGINS_PATH=" + plugins.string());
    auto run = testing::RunProgram(QUORL_PROGRAM, {}, env);
    ASSERT_TRUE(run.has_value()) << run.error().Message();
    EXPECT_EQ(run->code, 1);
    EXPECT_THAT(run->out, ::testing::Not(HasSubstr(sentinel)));
    EXPECT_THAT(run->err, ::testing::Not(HasSubstr(sentinel)));
    // Only the end is compared, since a refused value may be reported in lines before it, as long
    // as they leave the value out.
    EXPECT_THAT(run->err, ::testing::EndsWith(kStartWithoutDisplay));
    const auto logs = home_.DataHome() / "quorl" / "logs";
    // With no log folder there is nothing to search, and iterating over a missing one would throw.
    if (!std::filesystem::exists(logs)) continue;
    for (const auto& day : std::filesystem::directory_iterator(logs)) {
      std::ifstream in(day.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_THAT(text, ::testing::Not(HasSubstr(sentinel))) << day.path();
    }
  }
}

// quorl alone prints its version; a start needs quorl-app beside it.
TEST_F(QuorlTest, WithoutItsOtherHalvesOnlyTheStartAndThePluginCommandFail) {
  // The space in the folder's name checks that the path reaches execv in one piece.
  const auto alone = home_.Root() / "alone dir" / "quorl";
  std::filesystem::create_directories(alone.parent_path());
  // It has to be a copy: the program finds its neighbours through /proc/self/exe, which for a
  // symbolic link names the real file, and that one has its other halves beside it.
  std::filesystem::copy_file(QUORL_PROGRAM, alone);
  auto version = testing::RunProgram(alone.string(), {"-version"}, home_.Environment());
  ASSERT_TRUE(version.has_value()) << version.error().Message();
  EXPECT_EQ(version->code, 0);
  EXPECT_EQ(version->out, internal::version::GetVersionLine("quorl") + "\n");

  auto start = testing::RunProgram(alone.string(), {}, home_.Environment());
  ASSERT_TRUE(start.has_value()) << start.error().Message();
  EXPECT_EQ(start->code, 1);
  // execv returns only on failure, so the reason is the system's text for a missing file.
  EXPECT_EQ(start->err, "quorl: start " + (alone.parent_path() / "quorl-app").string() + ": No such file or directory\n");

  auto plugin = testing::RunProgram(alone.string(), {"plugin", "validate", "."}, home_.Environment());
  ASSERT_TRUE(plugin.has_value()) << plugin.error().Message();
  EXPECT_EQ(plugin->code, 1);
  EXPECT_EQ(plugin->out, "");
  // The handover fails before "validate ." is looked at, so the message names the missing program
  // and not the command.
  EXPECT_EQ(plugin->err,
            "quorl: start " + (alone.parent_path() / "quorl-plugin").string() + ": No such file or directory\n");
}

TEST_F(QuorlTest, AFailedStartEndsWithTheErrorAndStatus1) {
  const std::string registry = (home_.Root() / "vaults" / "vaults.json").string();
  std::filesystem::create_directories(home_.Root() / "vaults");
  std::ofstream(home_.Root() / "vaults" / "quorl.json") << "{not json";
  // The scales are well-formed numbers, so parsing accepts them and the start refuses them, with
  // status 1 and not 2. In the second case -interface-scale=2 sits exactly on its upper limit and
  // passes, so the error is about 1.8, which lies above 1.75.
  const struct {
    std::vector<std::string> args;
    std::string err;  // its start
  } cases[] = {
      {{"-interface-scale", "2.01"}, "quorl: \"-interface-scale\": 2.01 is out of range 0.8..2\n"},
      {{"-interface-scale=2", "-text-scale", "1.8"}, "quorl: \"-text-scale\": 1.8 is out of range 0.8..1.75\n"},
      {{"-registry", registry}, "quorl: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto run = Quorl(c.args);
    // The third case gives only the label as the expected start; the path in its message is
    // checked after the loop.
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, StartsWith(c.err));
  }
  // The settings beside the vault list are named, and left as they were.
  EXPECT_THAT(Quorl({"-registry", registry}).err, HasSubstr((home_.Root() / "vaults" / "quorl.json").string()));
}

TEST_F(QuorlTest, APluginFolderThatCannotBeScannedIsPrintedAndTheStartGoesOn) {
  // A regular file where a folder is expected makes the scan fail whatever rights the test runs
  // with.
  const std::string notAFolder = (home_.Root() / "not-a-folder").string();
  std::ofstream(notAFolder) << "x";
  auto env = home_.Environment();
  env.push_back("QUORL_PLUGINS_PATH=" + notAFolder);
  auto run = testing::RunProgram(QUORL_PROGRAM, {}, env);
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->code, 1);
  // The discovery's line comes first because the plugin services are built before the rest of the
  // start runs.
  EXPECT_THAT(run->err, StartsWith("quorl: discover plugins: read plugin dir " + notAFolder + ": "));
  // The start went on to its end.
  EXPECT_THAT(run->err, ::testing::EndsWith("\n" + kStartWithoutDisplay));
}

// The argument after the script becomes $0, so the program's path needs no quoting of its own.
// exec replaces the shell, so the status and standard error checked here are the program's.
TEST_F(QuorlTest, AVersionLineThatCannotBeWrittenIsReported) {
  // /dev/full takes no bytes; a shell gives the binary that standard output.
  auto run = testing::RunProgram("/bin/sh", {"-c", "exec \"$0\" -version >/dev/full", QUORL_PROGRAM},
                                 home_.Environment());
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->code, 1);
  EXPECT_THAT(run->err, StartsWith("quorl: write version: "));
}

}  // namespace
}  // namespace quorl::desktop
