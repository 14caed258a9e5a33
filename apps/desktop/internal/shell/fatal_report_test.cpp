/*
 * Pins what a failed start shows the user, from the error value to the finished page. The errors
 * are built by hand, some wrapped with %w so that their kind has to be found in the chain, and
 * each resulting report is compared as a whole. A temporary tree gives the index cases paths of
 * different kinds, because the same database code leads to different reports for a folder and for
 * a file in a locked folder. The page tests search the HTML for pieces of text instead of
 * comparing all of it.
 */
#include "desktop/internal/shell/fatal_report.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/schema.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "platform/sqlite/errors.h"

namespace quorl::desktop::internal::shell {
namespace {

namespace settings = core::kernel::domain::settings;

// The cases sit on both sides of the change of notation: 100000 stays plain and 1e6 does not,
// 0.0001 stays plain and 0.00001 does not. 1234567 must keep its seven digits as 1.234567e+06,
// since a form cut to six digits would read back as another number.
TEST(FormatNumberTest, ShortestFormThatReadsBack) {
  const std::pair<double, std::string> cases[] = {
      {2, "2"},          {0.8, "0.8"},       {1.75, "1.75"},      {3, "3"},         {-1.5, "-1.5"},
      {100000, "100000"}, {1e6, "1e+06"},    {1234567, "1.234567e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {0, "0"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(FormatNumber(number), text) << number;
}

// The paths the index cases point at: a file, a folder in the place of a file, and a folder that
// takes no new files.
struct Fixture {
  Fixture() {
    // Plain text under a database name. The SQLite errors in the cases are made by hand, so the
    // tests themselves never open it as a database.
    std::ofstream(tree.Path("bad.db")) << "x\n";
    std::filesystem::create_directories(tree.Path("index-folder"));
    // The mode set next, 0500, lets the owner list and enter the folder but not create anything in
    // it.
    std::filesystem::create_directories(tree.Path("locked"));
    ::chmod(tree.Path("locked").c_str(), 0500);
  }
  // A destructor's body runs before the members are destroyed, so the folder is writable again by
  // the time the tree member goes.
  ~Fixture() { ::chmod(tree.Path("locked").c_str(), 0700); }
  FatalConfig Config(std::string index) const {
    return FatalConfig{.SettingsPath = "", .RegistryPath = tree.Path("lists/vaults.json").string(),
                       .IndexPath = std::move(index), .Build = {}};
  }
  base::testing::TempTree tree;
};

TEST(FatalReportTest, EveryKindOfStartFailureHasItsReport) {
  Fixture f;
  const std::string beside = f.tree.Path("lists/quorl.json").string();
  const std::string bad = f.tree.Path("bad.db").string();
  const std::string folder = f.tree.Path("index-folder").string();
  // The file does not exist. Its report names both this path and the folder around it, as the
  // folder is what the user has to change.
  const std::string locked = f.tree.Path("locked/index.db").string();
  struct Case {
    std::string name;
    base::Error err;
    // Becomes IndexPath in the configuration. The newer index case shows that a path carried by
    // the error goes first: it expects /x/index.db although bad.db is configured.
    std::string index;
    // Compared with the defaulted operator==, so the order of the facts counts as well as their
    // text. An empty Error means the report has no details to show.
    FatalReport report;
  };
  // The two bounds cases differ by name: with a leading dash it is reported as a flag, without one
  // as a field of the settings file. The folder and read-only cases share a primary code: 14 | (3
  // << 8) is 782, and its low byte is 14 again, so only the path can tell them apart. Wrapped
  // errors whose report keeps the details show the full text with its prefix, such as "read
  // settings: ".
  const std::vector<Case> cases = {
      {"flag out of bounds",
       base::Errorf("read flags: %w", base::MakeError<settings::OutsideBoundsError>("-interface-scale", 3.0,
                                                                                   settings::Bounds{0.8, 2})),
       bad,
       {"Quorl can't start", "-interface-scale is out of range.",
        {{"flag", "-interface-scale"}, {"value", "3"}, {"range", "0.8 to 2"}},
        "Give -interface-scale a number from 0.8 to 2, or leave it out.", ""}},
      {"setting out of bounds",
       base::MakeError<settings::OutsideBoundsError>("app.appearance.textScale", 2.0, settings::Bounds{0.8, 1.75}),
       bad,
       {"Quorl can't read its settings", "app.appearance.textScale is out of range.",
        {{"settings", beside}, {"field", "app.appearance.textScale"}, {"value", "2"}, {"range", "0.8 to 1.75"}},
        "Write a number from 0.8 to 1.75 in app.appearance.textScale, or remove the field to use 1.", ""}},
      {"newer index",
       base::Errorf("open index: %w", base::MakeError<core::kernel::adapter::index::NewerIndexError>("/x/index.db", 9, 7)),
       bad,
       {"Quorl can't open its index", "The index was written by a newer Quorl.",
        {{"index", "/x/index.db"}, {"index version", "9"}, {"supported version", "7"}}, "Update Quorl.", ""}},
      {"not a database",
       base::Errorf("open index: %w", base::MakeError<platform::sqlite::SqliteError>(26, "file is not a database")),
       bad,
       {"Quorl can't open its index", "This file is not a Quorl index.", {{"index", bad}},
        "Move it aside. The index is a cache; Quorl rebuilds it from your vaults.", ""}},
      {"index is a folder",
       base::MakeError<platform::sqlite::SqliteError>(14, "unable to open database file"),
       folder,
       {"Quorl can't open its index", "The index path is a folder.", {{"index", folder}},
        "Point -index at a file, or move the folder out of the way.", ""}},
      {"index folder read-only",
       base::MakeError<platform::sqlite::SqliteError>(14 | (3 << 8), "unable to open database file"),
       locked,
       {"Quorl can't open its index", "The index can't be opened or created here.",
        {{"index", locked}, {"folder", f.tree.Path("locked").string()}},
        "Allow writing in the folder (check its permission), or point -index at a writable path.", ""}},
      {"other database failure",
       base::MakeError<platform::sqlite::SqliteError>(5, "database is locked"),
       bad,
       {"Quorl can't open its index", "The index can't be opened.", {{"index", bad}},
        "Point -index at another path. If that fails too, report the details below.", "database is locked"}},
      {"unknown vault",
       base::Errorf("choose vault: %w", base::MakeError<core::kernel::usecase::vaultregistry::UnknownError>("Work")),
       bad,
       {"Quorl can't start", "Vault not found: Work", {{"vault", "Work"}, {"settings", beside}},
        "Start Quorl without -vault to choose a vault from the list.", ""}},
      {"bad JSON",
       base::Errorf("read settings: %w", base::MakeError<base::JsonSyntaxError>(3, "unexpected end")),
       bad,
       {"Quorl can't read its settings", "The settings file is not valid JSON.", {{"settings", beside}},
        "Fix the file, or move it aside and Quorl creates a new one.",
        "read settings: invalid JSON at offset 3: unexpected end"}},
      {"wrong JSON type",
       base::Errorf("read settings: %w: expected an object", settings::ErrWrongType()),
       bad,
       {"Quorl can't read its settings", "The settings file is not valid JSON.", {{"settings", beside}},
        "Fix the file, or move it aside and Quorl creates a new one.", "read settings: wrong type: expected an object"}},
      {"anything else",
       base::NewError("the <b>plugin</b> host did not start"),
       bad,
       {"Quorl can't start", "An unexpected error stopped the start.", {{"index", bad}, {"settings", beside}},
        "Start Quorl again. If this page comes back, report the details below.",
        "the <b>plugin</b> host did not start"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFatalReport(c.err, f.Config(c.index)), c.report) << c.name;
  }
}

// Each call takes away the source that won before it: first both paths are given, then only the
// vault list, then nothing.
TEST(FatalReportTest, TheSettingsPathFollowsTheFlagsThenTheVaultList) {
  EXPECT_EQ(SettingsPathOf({.SettingsPath = "/s/mine.json", .RegistryPath = "/r/vaults.json"}), "/s/mine.json");
  EXPECT_EQ(SettingsPathOf({.SettingsPath = "", .RegistryPath = "/r/vaults.json"}), "/r/quorl.json");
  // Only the end is compared, because the folder in front depends on the account and machine
  // running the test.
  EXPECT_TRUE(SettingsPathOf({}).ends_with("/quorl/quorl.json"));
}

TEST(FatalPageTest, ShowsTheReportAsTextWithTheBuildFactsLast) {
  // Markup sits in a fact and in the error text, so escaping is checked in both places.
  FatalConfig config{.SettingsPath = "/s/<i>quorl</i>.json", .RegistryPath = "", .IndexPath = "/i/index.db",
                     .Build = {.release = "2026.11.8", .build = "", .revision = "06ee174"}};
  auto page = FatalPage(base::NewError("the <b>plugin</b> host & co"), config);
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Quorl</title>"), std::string::npos);
  EXPECT_NE(page->find("the &lt;b&gt;plugin&lt;/b&gt; host &amp; co"), std::string::npos);
  EXPECT_EQ(page->find("<b>plugin"), std::string::npos);
  EXPECT_EQ(page->find("<i>quorl"), std::string::npos);
  // Facts in order, the build's last.
  const size_t index = page->find("<dt>index</dt>");
  const size_t settings_fact = page->find("<dt>settings</dt>");
  const size_t build = page->find("<dt>this build</dt><dd>2026.11.8</dd>");
  const size_t revision = page->find("<dt>revision</dt><dd>06ee174</dd>");
  // This one check, with the three comparisons below, proves that all four facts are present. A
  // missing one is npos, the largest size_t, and could not be less than the fact after it.
  ASSERT_NE(revision, std::string::npos);
  EXPECT_LT(index, settings_fact);
  EXPECT_LT(settings_fact, build);
  EXPECT_LT(build, revision);
  EXPECT_NE(page->find("<summary>Details</summary>"), std::string::npos);
  // One stylesheet element, one script: the shell's runtime; no inline script.
  EXPECT_EQ(page->find("<style>"), page->rfind("<style>"));
  EXPECT_NE(page->find("<script type=\"module\" src=\"/_shell/runtime.js\"></script>"), std::string::npos);
  // Matches only a tag without attributes, so the runtime's own script element does not count. The
  // policy in kFatalPolicy allows scripts from 'self' and no inline ones.
  EXPECT_EQ(page->find("<script>"), std::string::npos);
  EXPECT_NE(page->find("aria-label=\"Close\" data-shell-close>\xE2\x9C\x95<"), std::string::npos);
}

// The default configuration has an empty release and revision, and an out-of-bounds error gives a
// report with an empty Error, so one page covers both omissions.
TEST(FatalPageTest, ADevelopmentBuildShowsNoBuildFactAndAnEmptyRemedyOrErrorIsLeftOut) {
  auto page = FatalPage(base::MakeError<settings::OutsideBoundsError>("-text-scale", 0.5, settings::Bounds{0.8, 2}),
                        FatalConfig{});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->find("this build"), std::string::npos);
  EXPECT_EQ(page->find("revision"), std::string::npos);
  EXPECT_EQ(page->find("Details"), std::string::npos);
  // The remedy is not empty here and must appear, with its numbers taken from the error's bounds
  // of 0.8 and 2.
  EXPECT_NE(page->find("<p class=\"remedy\">Give -text-scale a number from 0.8 to 2, or leave it out.</p>"),
            std::string::npos);
}

TEST(FatalWindowTest, IsSmallFramelessAndTakesNoDrops) {
  const auto options = FatalWindowOptions();
  EXPECT_EQ(options.title, "quorl");
  EXPECT_EQ(options.width, 720);
  EXPECT_EQ(options.height, 520);
  EXPECT_EQ(options.address, "/");
  EXPECT_TRUE(options.frameless);
  EXPECT_FALSE(options.file_drops);
}

}  // namespace
}  // namespace quorl::desktop::internal::shell
