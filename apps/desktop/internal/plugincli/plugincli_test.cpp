// The plugin developer command over the real binary, with the archives read
// back by outside readers (python3's zipfile, zipinfo, unzip).
#include "desktop/internal/plugincli/plugincli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "desktop/testing/program.h"

namespace quorl::desktop::internal::plugincli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::ProgramRun;
using testing::RunProgram;

// A separate copy of the program's text, so a change of wording there fails Dispatch until it is
// made here too.
constexpr std::string_view kUsage =
    "quorl plugin — plugin developer tooling\n\nusage:\n  quorl plugin validate <path>\n"
    "  quorl plugin package <path> [--out=<archive>]\n";

// The folder of fixture plugins, set by the build. Tests that change a plugin work on a copy in
// the temporary tree and leave these files as they are.
const std::string kFixtures = QUORL_PLUGINCLI_TESTDATA;

// Names PATH and HOME as the variables to take over from the test's own environment; a test adds
// others, such as TZ=UTC, through extra.
std::vector<std::string> Env(std::vector<std::string> extra = {}) {
  auto env = testing::PassedEnvironment({"PATH", "HOME"});
  for (auto& e : extra) env.push_back(std::move(e));
  return env;
}

// Runs the built program as a process of its own, so text and status are those a user gets. A run
// that could not be made is recorded as a failure and yields an empty ProgramRun, so callers can
// go straight to their own checks.
ProgramRun Quorl(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string& dir = "") {
  args.insert(args.begin(), "plugin");
  auto run = RunProgram(QUORL_PROGRAM, args, Env(std::move(env)), dir);
  EXPECT_TRUE(run) << run.error().Message();
  return run ? *run : ProgramRun{};
}

// A file that cannot be opened gives an empty string, not an error, so two missing files would
// compare equal; callers make sure first that the file was made.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces an existing file. The stream is a temporary that closes at the end of its statement, so
// the text is complete on disk before another process is started to read or run it.
void Write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One line per entry, in archive order: name, method, mode and DOS time.
std::vector<std::string> Entries(const fs::path& archive) {
  // The upper 16 bits of external_attr hold the Unix mode, file type included, so a regular file
  // with mode 0644 prints as 100644. Method 8 is deflate. A line looks like
  // "bin/tool|8|100755|2023-11-14 22:13:22".
  static constexpr char kScript[] =
      "import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "  print('%s|%d|%o|%04d-%02d-%02d %02d:%02d:%02d' % ((i.filename, i.compress_type, i.external_attr >> 16)"
      " + i.date_time))\n";
  // run may hold no result at all, so the message comes either from python's error text or from
  // the failure to start it. The test goes on with whatever lines there are, possibly none.
  auto run = RunProgram("/usr/bin/python3", {"-c", kScript, archive.string()}, Env());
  EXPECT_TRUE(run && run->code == 0) << (run ? run->err : run.error().Message());
  std::vector<std::string> out;
  std::istringstream lines(run ? run->out : "");
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// Cuts each line at its first "|", which works as long as no entry's name contains that character.
std::vector<std::string> Names(const fs::path& archive) {
  std::vector<std::string> out;
  for (const auto& line : Entries(archive)) out.push_back(line.substr(0, line.find('|')));
  return out;
}

// Every entry's content, uncompressed, one after another.
std::string Contents(const fs::path& archive) {
  // With -p unzip writes only the data, without names or headings, so a text search sees what a
  // user would unpack rather than deflated bytes.
  auto run = RunProgram("/usr/bin/unzip", {"-p", archive.string()}, Env());
  EXPECT_TRUE(run);
  return run ? run->out : "";
}

// With -t unzip unpacks every entry in memory and compares its checksum; -q keeps the report
// short. The ASSERT leaves only this helper, so the calling test carries on after a failure.
void ExpectIntact(const fs::path& archive) {
  auto run = RunProgram("/usr/bin/unzip", {"-tq", archive.string()}, Env());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->code, 0) << run->out << run->err;
}

// GoogleTest makes a new object for each test, so every test has its own tree and starts counting
// stamp_ from 1.
class PluginCommand : public ::testing::Test {
 protected:
  // A copy of a fixture, with every file's time set to an even second
  // (DOS times have a two-second step) away from midnight in any zone.
  fs::path Copy(const std::string& fixture, const std::string& as = "") {
    // as gives the copy another name, so that one test can use a fixture twice. fs::copy throws on
    // a file that already exists, so a name can be used again only after its folder was removed.
    const fs::path to = tree_.Path() / (as.empty() ? fixture : as);
    fs::copy(fs::path(kFixtures) / fixture, to, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(to)) {
      // The second element is the modification time. 1700000000 is 2023-11-14 22:13:20 UTC, so the
      // first entry gets 22:13:22, the next 22:13:24 and so on. lutimes sets the time of a link
      // itself, not of what it points to.
      const struct timeval times[2] = {{1700000000, 0}, {1700000000 + 2 * stamp_++, 0}};
      EXPECT_EQ(::lutimes(entry.path().c_str(), times), 0);
    }
    return to;
  }

  base::testing::TempTree tree_;
  // Keeps counting over several copies in one test, so no two entries share a time and a mix-up
  // between them would show.
  int stamp_ = 1;
};

// Compares both streams in full: help goes to standard output with status 0, a mistake to standard
// error with status 1, and the other stream must stay empty.
TEST_F(PluginCommand, Dispatch) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const std::string usage(kUsage);
  const std::vector<Case> cases = {
      {{}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"help"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"frob"}, 1, "", "unknown plugin command: \"frob\"\n\n" + usage},
      {{"fr\"o\\b"}, 1, "", "unknown plugin command: \"fr\\\"o\\\\b\"\n\n" + usage},
      {{"validate"}, 1, "", "error: plugin path is required\nusage: quorl plugin validate <path>\n"},
      {{"package"}, 1, "", "error: plugin path is required\nusage: quorl plugin package <path> [--out=<archive>]\n"},
  };
  for (const auto& c : cases) {
    const auto run = Quorl(c.args);
    EXPECT_EQ(run.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
  }
  // A flag the sub-command does not know: the parser's message and the
  // flag set's summary.
  const auto bad = Quorl({"package", "--nosuch", "x"});
  // Only parts of the text are compared, as the message is put together by the flag parser.
  // "destination path for archive" is the description of --out and shows that the usage was
  // printed as well.
  EXPECT_EQ(bad.code, 1);
  EXPECT_THAT(bad.err, HasSubstr("nosuch"));
  EXPECT_THAT(bad.err, HasSubstr("destination path for archive"));
  // Help asked of a sub-command reaches the flag parser and ends in 1, unlike the four help cases
  // above.
  EXPECT_EQ(Quorl({"validate", "-h"}).code, 1);
}

// ">&-" starts the program with standard output closed. Both commands would end in 0 if their text
// could be written, the first printing the usage and the second the line for a valid plugin.
TEST_F(PluginCommand, AFailedWriteToStandardOutputFailsTheCommand) {
  for (const std::string& args : {std::string("plugin"), "plugin validate '" + kFixtures + "/minimal'"}) {
    // The argument after the script becomes $0, so the program's path needs no quoting inside the
    // script. exec puts the program in the shell's place, which makes the status its own. The
    // fixture path stands between single quotes and must not contain one.
    auto run = RunProgram("/bin/sh", {"-c", "exec \"$0\" " + args + " >&-", QUORL_PROGRAM}, Env());
    ASSERT_TRUE(run);
    EXPECT_EQ(run->code, 1) << args << ": " << run->err;
  }
}

TEST_F(PluginCommand, Validate) {
  // A manifest given as a file may have any name; this one lies alone in its folder and must still
  // be valid.
  const fs::path other = tree_.Path() / "named" / "plugin.json";
  fs::create_directories(other.parent_path());
  fs::copy_file(fs::path(kFixtures) / "minimal" / "manifest.json", other);
  const fs::path both = Copy("invalid");
  // The manifest can be decoded, but names a theme file that this test does not write, so the
  // issue has to come from the look into the folder. The file is named directly to validate, so
  // the broken manifest.json beside it is not read.
  Write(both / "theme-less.json", R"({"id":"qx.demo.both","name":"B","version":"1.0.0","protocol":1,
    "contributes":{"themes":[{"id":"t","name":"T","appearance":"dark","file":"themes/none.css"}]}})");

  const auto valid = Quorl({"validate", kFixtures + "/minimal"});
  EXPECT_EQ(valid.code, 0) << valid.err;
  EXPECT_EQ(valid.out, "plugin at " + kFixtures + "/minimal is valid\n");

  const auto named = Quorl({"validate", other.string()});
  EXPECT_EQ(named.code, 0) << named.err;

  const auto missing = Quorl({"validate", (tree_.Path() / "nosuch").string()});
  EXPECT_EQ(missing.code, 1);
  // The prefix comes from ResolveManifestPath: a path that does not exist is a failed check, not
  // an issue of the plugin.
  EXPECT_THAT(missing.err, StartsWith("validation failed: stat path: "));
  EXPECT_THAT(missing.err, HasSubstr("nosuch"));

  const auto invalid = Quorl({"validate", kFixtures + "/invalid"});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_THAT(invalid.err, StartsWith("validation errors:\n  - invalid json in manifest: "));
  // One line for the heading and one for the issue: a manifest that cannot be decoded ends the
  // check there.
  EXPECT_EQ(std::count(invalid.err.begin(), invalid.err.end(), '\n'), 2) << invalid.err;

  // The package's own issues come after the manifest's.
  const auto theme = Quorl({"validate", (both / "theme-less.json").string()});
  EXPECT_EQ(theme.code, 1);
  EXPECT_THAT(theme.err, HasSubstr("  - theme \"t\": ")) << theme.err;
}

// The backend entry point as the package checks see it: a program the host
// can start, or the backend's source in its place; anything else named for
// what it is.
TEST_F(PluginCommand, ValidateChecksTheBackendProgram) {
  // make fills the plugin folder after its manifest was written. issue is the full text of the one
  // issue expected.
  struct Case {
    std::string name;
    std::string entry;
    std::function<void(const fs::path&)> make;
    std::string issue;  // empty: valid
  };
  // A program that exists and can be run, so the absolute path and the link to it are refused for
  // where it lies and not for being missing or lacking a permission.
  const fs::path outside = tree_.Path() / "elsewhere" / "tool";
  Write(outside, "#!/bin/sh\n");
  fs::permissions(outside, fs::perms::owner_all);
  // Returns a function that writes the program later, once the case's folder is known. name and
  // perms are captured by value because that function outlives this call.
  auto program = [](const std::string& name, fs::perms perms) {
    return [name, perms](const fs::path& p) {
      Write(p / name, "#!/bin/sh\n");
      fs::permissions(p / name, perms);
    };
  };
  const std::vector<Case> cases = {
      {"program", "bin/tool", program("bin/tool", fs::perms::owner_all), ""},
      {"source only", "bin/tool", [](const fs::path& p) { Write(p / "backend" / "main.cpp", "int main() {}\n"); },
       ""},
      {"missing", "bin/tool", [](const fs::path&) {},
       "backend entrypoint \"bin/tool\" does not exist and no backend/main source found"},
      {"source in the old place", "bin/tool",
       [](const fs::path& p) { Write(p / "backend" / "main" / "main.cpp", "int main() {}\n"); },
       "backend entrypoint \"bin/tool\" does not exist and no backend/main source found"},
      {"not executable", "bin/tool", program("bin/tool", fs::perms::owner_read | fs::perms::owner_write),
       "backend entrypoint \"bin/tool\" is not executable"},
      {"not executable beside its source", "bin/tool",
       [&](const fs::path& p) {
         // The source makes up only for a missing program: one that is there but cannot be run is
         // an issue even beside its source.
         program("bin/tool", fs::perms::owner_read)(p);
         Write(p / "backend" / "main.cpp", "int main() {}\n");
       },
       "backend entrypoint \"bin/tool\" is not executable"},
      {"a folder", "bin/tool", [](const fs::path& p) { fs::create_directories(p / "bin" / "tool"); },
       "backend entrypoint \"bin/tool\" is not a regular file"},
      {"climbing", "../elsewhere/tool", [](const fs::path&) {},
       "backend entrypoint \"../elsewhere/tool\" leaves the plugin folder"},
      {"absolute", outside.string(), [](const fs::path&) {},
       "backend entrypoint \"" + outside.string() + "\" leaves the plugin folder"},
      {"a link out", "bin/tool",
       [&](const fs::path& p) {
         fs::create_directories(p / "bin");
         fs::create_symlink(outside, p / "bin" / "tool");
       },
       "backend entrypoint \"bin/tool\" leaves the plugin folder"},
      {"a link inside", "bin/tool",
       [&](const fs::path& p) {
         program("libexec/tool", fs::perms::owner_all)(p);
         fs::create_directories(p / "bin");
         // A link's relative target is read from the link's own folder, so from bin/ this leads to
         // libexec/tool, still inside the plugin.
         fs::create_symlink("../libexec/tool", p / "bin" / "tool");
       },
       ""},
  };
  for (const auto& c : cases) {
    const fs::path plugin = tree_.Path() / "backend-cases" / c.name;
    // The entry point is pasted into the JSON as it is, so a case must not use quotes or
    // backslashes in it.
    Write(plugin / "manifest.json", R"({"id":"qx.demo.tool","name":"Tool","version":"1.0.0","protocol":1,)"
                                    R"("backend":{"entrypoint":")" + c.entry + R"("}})");
    c.make(plugin);
    const auto run = Quorl({"validate", plugin.string()});
    if (c.issue.empty()) {
      EXPECT_EQ(run.code, 0) << c.name << ": " << run.err;
    } else {
      EXPECT_EQ(run.code, 1) << c.name;
      // The whole text is compared, so a second issue in any case would fail it.
      EXPECT_EQ(run.err, "validation errors:\n  - " + c.issue + "\n") << c.name;
    }
  }
}

// Faults of the manifest's own fields, each named by validate.
TEST_F(PluginCommand, ValidateNamesBadManifestFields) {
  struct Case {
    std::string name;
    std::string fields;  // after "protocol": 1
    std::string issue;   // a part of the one issue line
  };
  const std::vector<Case> cases = {
      {"an id that is not reverse-DNS", R"("id":"hello")", "plugin id"},
      {"a version that is no semver", R"("version":"one")", "plugin version is not valid semver"},
      {"an idle limit out of range", R"("backend":{"entrypoint":"bin/tool","idleStopSeconds":5})",
       "idleStopSeconds 5 is outside 30 to 3600"},
      {"an unknown permission", R"("permissions":["vault:everything"])", "invalid permission: vault:everything"},
      {"a command needing a permission not asked for",
       R"("contributes":{"commands":[{"id":"hello.note","title":"Hi","permission":"vault:write"}]})",
       "vault:write is missing from permissions"},
      {"a slot order written as text", R"("contributes":{"slots":[{"slot":"statusBar","view":"v","order":"3"}]})",
       "the order of an entry must be a number, not a string"},
  };
  for (const auto& c : cases) {
    const fs::path plugin = tree_.Path() / "field-cases" / c.name;
    std::string manifest = R"({"id":"qx.demo.tool","name":"Tool","version":"1.0.0","protocol":1,)" + c.fields + "}";
    // A later key of the same name wins, as the reader keeps the last one.
    Write(plugin / "manifest.json", manifest);
    // Written for every case, so that the one with a backend is not also reported for a missing
    // program, which would blur what is tested.
    Write(plugin / "bin" / "tool", "#!/bin/sh\n");
    fs::permissions(plugin / "bin" / "tool", fs::perms::owner_all);
    const auto run = Quorl({"validate", plugin.string()});
    EXPECT_EQ(run.code, 1) << c.name;
    // Fits both headings, "validation errors:" and "validation failed:"; the line below then looks
    // for the fault itself.
    EXPECT_THAT(run.err, StartsWith("validation")) << c.name;
    EXPECT_THAT(run.err, HasSubstr(c.issue)) << c.name << ": " << run.err;
  }
}

// Every plugin folder of the project, as its sources lie, is a valid plugin.
TEST_F(PluginCommand, EveryProjectPluginValidates) {
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(QUORL_PLUGINS_SOURCE)) {
    // Looks at the direct children only, and passes over those that hold no manifest.
    if (!fs::exists(entry.path() / "manifest.json")) continue;
    ++seen;
    const auto run = Quorl({"validate", entry.path().string()});
    EXPECT_EQ(run.code, 0) << entry.path().filename() << ": " << run.err;
    EXPECT_EQ(run.out, "plugin at " + entry.path().string() + " is valid\n");
  }
  // Without this an empty source folder would pass, as the loop would check nothing.
  EXPECT_GT(seen, 0u);
}

TEST_F(PluginCommand, PackageShipsTheManifestBinDistAndThemesInOrder) {
  const fs::path plugin = Copy("full");
  const fs::path work = tree_.Path() / "work";
  fs::create_directories(work);
  // Without --out the archive goes into the current folder, not into dist/,
  // which the window serves and the next package would ship.
  const auto run = Quorl({"package", plugin.string()}, {}, work.string());
  ASSERT_EQ(run.code, 0) << run.err;
  // The default name is built from the manifest's ID and version, here qx.demo.full and 2.1.0.
  const std::string archive = "qx.demo.full-2.1.0.zip";
  EXPECT_EQ(run.out, "Bundled 9 files into " + archive + "\npackaged plugin: " + archive + "\n");
  // The roots come in a fixed order and each folder's content is sorted, but the themes keep the
  // order given by the manifest, so dark stands before amber. dist/sub/a.zip is shipped because
  // only .zip files directly in dist/ are taken for earlier packages.
  EXPECT_THAT(Names(work / archive), ElementsAre("manifest.json", "README.md", "bin/a.dat", "bin/tool",
                                                 "dist/index.js", "dist/sub/a.zip", "dist/theme.css",
                                                 "themes/dark.css", "themes/amber.css"));
  ExpectIntact(work / archive);
  EXPECT_FALSE(fs::exists(plugin / "dist" / archive));

  // Packaged from inside the plugin folder, the archive lies at its top,
  // where nothing is shipped from, and a second package is the same.
  ASSERT_EQ(Quorl({"package", "."}, {}, plugin.string()).code, 0);
  ASSERT_EQ(Quorl({"package", "."}, {}, plugin.string()).code, 0);
  EXPECT_EQ(Names(plugin / archive), Names(work / archive));
  ExpectIntact(plugin / archive);
}

TEST_F(PluginCommand, EntriesCarryModeMethodAndUtcTime) {
  const fs::path plugin = Copy("full");
  // The expected time is worked out in UTC for both zones. In November New York is five hours
  // behind, so an entry written in local time would show 17:13 instead of 22:13 in the second
  // round.
  for (const std::string zone : {"UTC", "America/New_York"}) {
    // The part before "/" names the file, as the slash in "America/New_York" would otherwise make
    // a folder. Nothing here creates out/: the package command has to.
    const fs::path made = tree_.Path() / "out" / (zone.substr(0, zone.find('/')) + ".zip");
    const auto run = Quorl({"package", "--out=" + made.string(), plugin.string()}, {"TZ=" + zone});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const auto& line : Entries(made)) {
      const std::string name = line.substr(0, line.find('|'));
      struct stat st {};
      ASSERT_EQ(::stat((plugin / name).c_str(), &st), 0) << name;
      struct tm utc {};
      gmtime_r(&st.st_mtime, &utc);
      char expected[160];
      // Builds the line that Entries prints: st_mode includes the file type, as the archive's mode
      // does, tm_year counts from 1900 and tm_mon from 0.
      std::snprintf(expected, sizeof expected, "%s|8|%o|%04d-%02d-%02d %02d:%02d:%02d", name.c_str(),
                    static_cast<unsigned>(st.st_mode), utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                    utc.tm_min, utc.tm_sec);
      // The seconds match exactly because Copy sets even ones: 22 is stored as 11 and read back as
      // 22. An odd 23 would come back as 22 too.
      EXPECT_EQ(line, expected) << zone;
    }
    auto info = RunProgram("/usr/bin/zipinfo", {"-v", made.string()}, Env());
    ASSERT_TRUE(info);
    EXPECT_THAT(info->out, HasSubstr("compression method:                             deflated"));
    // Only files are added, so a folder exists in the archive just as a part of their names.
    EXPECT_THAT(info->out, Not(HasSubstr("is a directory")));
    ExpectIntact(made);
  }
}

TEST_F(PluginCommand, OutBeforeOrAfterThePathMakesTheSameArchive) {
  const fs::path plugin = Copy("full");
  const fs::path before = tree_.Path() / "before.zip";
  const fs::path after = tree_.Path() / "after.zip";
  ASSERT_EQ(Quorl({"package", "--out=" + before.string(), plugin.string()}).code, 0);
  // The flag is written with one dash and its value as the next argument, which must mean the same
  // as "--out=".
  ASSERT_EQ(Quorl({"package", plugin.string(), "-out", after.string()}).code, 0);
  EXPECT_EQ(Entries(before), Entries(after));
  // The bytes are compared, not just the entry lists. That holds because the entries take their
  // times from the plugin's files and the archive's own name is not stored in it.
  EXPECT_EQ(Slurp(before), Slurp(after));
}

TEST_F(PluginCommand, EdgeFolders) {
  // Only a manifest.
  const fs::path minimal = Copy("minimal");
  const auto one = Quorl({"package", minimal.string()});
  ASSERT_EQ(one.code, 0) << one.err;
  // The walk skips README.md, bin and dist when they do not exist, which leaves manifest.json as
  // the one file.
  EXPECT_THAT(one.out, StartsWith("Bundled 1 files into "));

  // An archive written inside bin/ is not shipped into itself.
  const fs::path full = Copy("full");
  // CreateArchive creates its output file before the walk, so the walk through bin/ meets self.zip
  // and has to recognise it by its absolute path.
  const fs::path inside = full / "bin" / "self.zip";
  const auto self = Quorl({"package", full.string(), "--out=" + inside.string()});
  ASSERT_EQ(self.code, 0) << self.err;
  EXPECT_THAT(Names(inside), Not(::testing::Contains("bin/self.zip")));
  ExpectIntact(inside);

  // Relative paths, run from the plugin's parent folder.
  const auto relative = Quorl({"package", "full", "--out=rel.zip"}, {}, tree_.Path().string());
  // The fixture's nine files and bin/self.zip make the ten names expected below. The new archive
  // lies beside the plugin folder, so the walk does not come across it.
  ASSERT_EQ(relative.code, 0) << relative.err;
  // bin/self.zip, written above, is an ordinary file now.
  EXPECT_EQ(Names(tree_.Path() / "rel.zip").size(), 10u);

  const auto invalid = Quorl({"package", kFixtures + "/invalid", "--out=" + (tree_.Path() / "x.zip").string()});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_THAT(invalid.err, StartsWith("package error: cannot package invalid plugin: invalid json in manifest: "));
  // An invalid plugin is refused before the destination is opened, so not even an empty file
  // appears.
  EXPECT_FALSE(fs::exists(tree_.Path() / "x.zip"));
}

TEST_F(PluginCommand, LinksShipOnlyWhatLiesInside) {
  // A text that occurs nowhere else, so finding it in an archive proves that the file outside the
  // plugin was read.
  const std::string secret = "SECRET-KEY-BYTES-7f3a";
  Write(tree_.Path() / "home" / "key", secret);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    // The message after "package error: ", compared in full together with the name of the entry at
    // fault.
    std::string error;  // empty: packaged
  };
  const std::vector<Case> cases = {
      {"inside", [](const fs::path& p) { fs::create_symlink("../dist/index.js", p / "bin" / "link.js"); }, ""},
      {"outside",
       [&](const fs::path& p) { fs::create_symlink(tree_.Path() / "home" / "key", p / "bin" / "key"); },
       "add bin/key to archive: the link leads outside the plugin folder"},
      {"climbing", [](const fs::path& p) { fs::create_symlink("../../home/key", p / "dist" / "key"); },
       "add dist/key to archive: the link leads outside the plugin folder"},
      {"dangling", [](const fs::path& p) { fs::create_symlink("nowhere", p / "bin" / "gone"); },
       "add bin/gone to archive: the link leads outside the plugin folder"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo((p / "bin" / "pipe").c_str(), 0644), 0); },
       "add bin/pipe to archive: not a regular file"},
  };
  for (const auto& c : cases) {
    const fs::path plugin = tree_.Path() / c.name;
    // Copied directly and not through Copy, since times play no part here and the folder takes the
    // name of its case.
    fs::copy(fs::path(kFixtures) / "full", plugin, fs::copy_options::recursive);
    c.make(plugin);
    const fs::path archive = tree_.Path() / (c.name + ".zip");
    const auto run = Quorl({"package", plugin.string(), "--out=" + archive.string()});
    if (c.error.empty()) {
      EXPECT_EQ(run.code, 0) << c.name << ": " << run.err;
      EXPECT_THAT(Names(archive), ::testing::Contains("bin/link.js"));
      // The link ships the content it names, beside the file itself.
      const std::string all = Contents(archive);
      // The two searches give different places only when the text occurs at least twice: once for
      // dist/index.js and once for the link to it.
      EXPECT_NE(all.find("console.log(1)\n"), all.rfind("console.log(1)\n"));
    } else {
      EXPECT_EQ(run.code, 1) << c.name;
      EXPECT_EQ(run.err, "package error: " + c.error + "\n") << c.name;
      // The partial archive stays, without the key's bytes.
      ASSERT_TRUE(fs::exists(archive)) << c.name;
      // The archive can be read although the walk failed, because CreateArchive closes it on that
      // path too. manifest.json and README.md were added before the walk reached bin/ or dist/.
      ExpectIntact(archive);
    }
    if (fs::exists(archive)) {
      // The first search sees the entries unpacked, the second the raw bytes of the file. Either
      // alone could miss the key, as deflated data does not show its text.
      EXPECT_EQ(Contents(archive).find(secret), std::string::npos) << c.name;
      EXPECT_EQ(Slurp(archive).find(secret), std::string::npos) << c.name;
    }
  }
}

TEST_F(PluginCommand, AFailedFinishFailsTheArchiveButKeepsItsCount) {
  const fs::path plugin = Copy("full");
  const fs::path archive = tree_.Path() / "late.zip";
  // Calls the function directly, as before_finish cannot be set from the command line. The entries
  // are read only when the archive is finished, so a file removed after the walk makes the finish
  // fail and not the walk.
  const ArchiveResult made = CreateArchive(plugin.string(), archive.string(), {"themes/dark.css"},
                                           {.before_finish = [&] { fs::remove(plugin / "bin" / "a.dat"); }});
  // The fixture packs nine files with both themes. Only one theme is passed here, which leaves
  // eight, all counted before a.dat was removed.
  EXPECT_EQ(made.files, 8u);
  ASSERT_FALSE(made.status);
  EXPECT_THAT(made.status.error().Message(), StartsWith("finish archive: "));

  std::ostringstream out;
  const fs::path again = Copy("full", "again");
  auto packaged = Package(again.string(), archive.string(), out,
                          {.before_finish = [&] { fs::remove(again / "dist" / "index.js"); }});
  ASSERT_FALSE(packaged);
  EXPECT_THAT(packaged.error().Message(), StartsWith("finish archive: "));
  // Package returns at the failed archive, before it would write its "Bundled" line.
  EXPECT_EQ(out.str(), "");
}

// A small ELF64 file of this machine's byte order: its header, one section
// of size bytes named name, the section names and the section table; cut
// drops that many bytes from its end.
std::string Elf(const std::string& name, size_t size, size_t cut = 0) {
  // The leading zero byte is added as a string of one character, since a literal beginning with it
  // would end there. For ".debug_info", 11 characters, the name starts at 1 and ".shstrtab" at 13,
  // and the table is 23 bytes long.
  const std::string names = std::string(1, '\0') + name + std::string(1, '\0') + ".shstrtab" + std::string(1, '\0');
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  header.e_shentsize = sizeof(Elf64_Shdr);
  // Section 0 is the reserved empty one, 1 the section under test and 2 the table of names, which
  // e_shstrndx points to.
  header.e_shnum = 3;
  header.e_shstrndx = 2;
  // The parts follow one another without padding. With ".debug_info" and size 4096 the data starts
  // at 64, the names at 4160 and the section table at 4183.
  header.e_shoff = sizeof header + size + names.size();
  Elf64_Shdr sections[3] = {};
  sections[1].sh_name = 1;
  sections[1].sh_type = SHT_PROGBITS;
  sections[1].sh_offset = sizeof header;
  sections[1].sh_size = size;
  // Skips the leading zero byte, the name and the zero byte after it: for ".debug_info" 11 + 2 =
  // 13.
  sections[2].sh_name = static_cast<Elf64_Word>(name.size() + 2);
  sections[2].sh_type = SHT_STRTAB;
  sections[2].sh_offset = sizeof header + size;
  sections[2].sh_size = names.size();
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  out += std::string(size, 'x') + names;
  out.append(reinterpret_cast<const char*>(sections), sizeof sections);
  // The section table comes last, so a cut shortens it while the header still promises three
  // records. With 16 bytes gone 176 of 192 are left, room for two whole records, and the program
  // is refused as damaged. cut must not be larger than the file.
  out.resize(out.size() - cut);
  return out;
}

// An Elf(...) file with its header or its first section changed.
std::string Patched(std::string elf, const std::function<void(Elf64_Ehdr&, Elf64_Shdr&)>& change) {
  // The records are copied out and back with memcpy, because the section table may start at an odd
  // offset, where an Elf64_Shdr must not be accessed in place.
  Elf64_Ehdr header{};
  std::memcpy(&header, elf.data(), sizeof header);
  // One record past the start of the table is section 1. The place is worked out before change
  // runs, so a changed e_shoff does not move where the section is written back. The file must not
  // have been cut.
  const size_t at = header.e_shoff + sizeof(Elf64_Shdr);
  Elf64_Shdr section{};
  std::memcpy(&section, elf.data() + at, sizeof section);
  change(header, section);
  std::memcpy(elf.data() + at, &section, sizeof section);
  std::memcpy(elf.data(), &header, sizeof header);
  return elf;
}

TEST_F(PluginCommand, AProgramWithDebuggingInformationIsNotPackaged) {
  struct Case {
    std::string name;
    std::string program;
    std::string error;  // empty: packaged
  };
  const std::vector<Case> cases = {
      {"debug sections", Elf(".debug_info", 4096),
       "package error: cannot package bin/tool: it carries 4096 bytes of debugging information, which every user would "
       "download; package the plugin folder the build lays out (build/bundled-plugins/qx.demo.native), or strip the "
       "program first (objcopy --strip-debug bin/tool)\n"},
      {"compressed debug sections", Elf(".zdebug_line", 100), "it carries 100 bytes of debugging information"},
      {"stripped", Elf(".text", 4096), ""},
      // A link to debugging information kept elsewhere is no debugging information.
      {"debug link only", Elf(".gnu_debuglink", 16), ""},
      {"a script", "#!/bin/sh\necho hi\n", ""},
      {"a table past the end", Elf(".debug_info", 64, 16), "package error: read the program bin/tool: "},
      // Two such sections would wrap a sum round to nothing.
      {"a debug section claiming more than the file",
       Patched(Elf(".debug_info", 64), [](Elf64_Ehdr&, Elf64_Shdr& s) { s.sh_size = uint64_t{1} << 63; }),
       "the ELF section .debug_info lies beyond the file"},
      {"extended section numbering", Patched(Elf(".debug_info", 64), [](Elf64_Ehdr& h, Elf64_Shdr&) { h.e_shnum = 0; }),
       "the ELF section table uses extended numbering"},
  };
  for (const Case& c : cases) {
    // Every case uses the same folder and archive names, so both are removed at the end of the
    // round: Copy cannot write over existing files, and a leftover archive would break the check
    // that none was made.
    const fs::path plugin = Copy("minimal", "native");
    {
      std::ofstream(plugin / "manifest.json") << R"({"id": "qx.demo.native", "name": "Native", "version": "1.0.0",
          "protocol": 1, "backend": {"entrypoint": "bin/tool"}})";
      fs::create_directories(plugin / "bin");
      std::ofstream(plugin / "bin/tool", std::ios::binary) << c.program;
      // Without the execute permission validation would refuse the program first, and its
      // debugging sections would never be looked at.
      fs::permissions(plugin / "bin/tool", fs::perms::owner_all);
    }
    const fs::path archive = tree_.Path() / "native.zip";
    const auto run = Quorl({"package", plugin.string(), "--out=" + archive.string()});
    if (c.error.empty()) {
      EXPECT_EQ(run.code, 0) << c.name << ": " << run.err;
      EXPECT_THAT(Names(archive), ::testing::Contains("bin/tool")) << c.name;
    } else {
      EXPECT_EQ(run.code, 1) << c.name;
      EXPECT_THAT(run.err, HasSubstr(c.error)) << c.name;
      // The check of the program comes before CreateArchive, so a refusal leaves no file, unlike a
      // failure during the walk.
      EXPECT_FALSE(fs::exists(archive)) << c.name;
    }
    fs::remove_all(plugin);
    fs::remove(archive);
  }
}

// A named pipe opened for reading waits for a writer: the check must not.
TEST_F(PluginCommand, ANamedPipeInTheProgramsPlaceIsRefusedAtOnce) {
  const fs::path plugin = Copy("minimal", "pipe");
  std::ofstream(plugin / "manifest.json") << R"({"id": "qx.demo.pipe", "name": "Pipe", "version": "1.0.0",
      "protocol": 1, "backend": {"entrypoint": "bin/tool"}})";
  fs::create_directories(plugin / "bin");
  // Nobody ever opens the pipe for writing, so a blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((plugin / "bin/tool").c_str(), 0600), 0);
  const fs::path archive = tree_.Path() / "pipe.zip";
  const auto run = Quorl({"package", plugin.string(), "--out=" + archive.string()});
  EXPECT_EQ(run.code, 1);
  // The quoted name is the wording of the validation issue: Package stops there, before
  // DebugInfoBytes, which has its own check for a regular file, is reached.
  EXPECT_THAT(run.err, HasSubstr("\"bin/tool\" is not a regular file"));
  EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
}  // namespace quorl::desktop::internal::plugincli
