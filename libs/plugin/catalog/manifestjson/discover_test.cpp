/*
 * Exercises plugin discovery, theme reading and the package checks against real files in temporary
 * trees. Small helpers build manifest texts and flatten a Discovery into lists of strings, so a
 * test can compare the accepted folders and the problems as a whole, order included. The theme
 * tests then call ReadThemeFile directly for its limits and messages, and the last test gives
 * ListPackageIssues manifests built in memory. Some steps change state of the whole process, the
 * working folder and the theme hook, and put it back before the checks that follow.
 */
#include "plugin/catalog/manifestjson/discover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"
#include "base/testing/temp_tree.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifestjson/package.h"

namespace quorl::plugin::catalog::manifestjson {
namespace {

using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;

// A manifest that validates, with the id and the theme files given.
std::string ManifestText(std::string_view id, const std::vector<std::string>& theme_files = {},
                         std::string_view extra = "") {
  // Themes get the ids t0, t1 and so on by position, which is why the expected messages further
  // down name t0.
  std::string themes;
  for (size_t i = 0; i < theme_files.size(); ++i) {
    if (i > 0) themes += ",";
    themes += base::Sprintf(R"({"id":"t%d","name":"T","appearance":"dark","file":%s})", i,
                            base::JsonString(theme_files[i]));
  }
  // The extra text goes in directly after the version, so it has to bring its own leading comma.
  return base::Sprintf(R"({"id":%s,"name":"P","version":"1.0.0"%s,"contributes":{"themes":[%s]}})",
                       base::JsonString(id), extra, themes);
}

std::vector<std::string> Dirs(const Discovery& d) {
  std::vector<std::string> out;
  for (const auto& p : d.Plugins) out.push_back(p.Dir);
  return out;
}

// One line per problem, the folder and then the message, so that a single comparison covers both.
std::vector<std::string> Problems(const Discovery& d) {
  std::vector<std::string> out;
  for (const auto& p : d.Problems) out.push_back(p.Dir + ": " + p.Err.Message());
  return out;
}

// Folder a wins x.y over b although b comes first in the tree's list, because sub-folders are
// scanned by name. The claim also holds across folders, so two/a is refused as well.
TEST(DiscoverTest, OrderDuplicatesAndRepeatedFolders) {
  TempTree tree({
      File("one/b/manifest.json", ManifestText("x.y")),
      File("one/a/manifest.json", ManifestText("x.y")),
      File("one/c/manifest.json", ManifestText("x.z", {}, R"(,"colour":"red")")),
      File("one/no-manifest/readme.md", "# not a plugin\n"),
      File("one/plugins-index.json", "{}"),
      File("two/a/manifest.json", ManifestText("x.y")),
      File("two/d/manifest.json", ManifestText("x.w")),
  });
  const std::string root = tree.Path().string();
  // The three spellings of one must lead to a single scan; a second one would report its plugins
  // as duplicates of themselves. The empty entry and the missing folder must leave no trace in the
  // problems.
  Discovery got = Discover({root + "/one", "", root + "/one/", root + "/./one", root + "/missing", root + "/two"});
  EXPECT_EQ(Dirs(got), (std::vector<std::string>{root + "/one/a", root + "/one/c", root + "/two/d"}));
  EXPECT_EQ(Problems(got), (std::vector<std::string>{
                               root + "/one/b: duplicate plugin id \"x.y\" in " + root + "/one/a and " + root + "/one/b",
                               root + "/two/a: duplicate plugin id \"x.y\" in " + root + "/one/a and " + root + "/two/a",
                           }));
  ASSERT_EQ(got.Plugins.size(), 3u);
  // An unknown key is a warning and not a fault: the plugin x.z is still accepted and carries the
  // warning with it.
  EXPECT_EQ(got.Plugins[1].Manifest.Warnings, (std::vector<std::string>{R"(unknown key "colour")"}));
}

TEST(DiscoverTest, LinksAndRelativeFolders) {
  TempTree tree({
      File("real/p/manifest.json", ManifestText("x.p")),
      File("elsewhere/q/manifest.json", ManifestText("x.q")),
      Symlink("real/q", "../elsewhere/q"),
      Symlink("linked", "real"),
  });
  const std::string root = tree.Path().string();
  // A sub-folder that is a link is not a plugin; a plugins folder reached
  // through a link is scanned.
  Discovery got = Discover({root + "/linked"});
  // The result keeps the path as it was given, through linked, and does not replace it with the
  // link's target. The valid manifest behind the link q must not show up.
  EXPECT_EQ(Dirs(got), (std::vector<std::string>{root + "/linked/p"}));
  EXPECT_TRUE(got.Problems.empty()) << Problems(got)[0];

  // A relative folder is made absolute against the working folder.
  const auto cwd = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back right after the call and
  // before any check can fail.
  std::filesystem::current_path(tree.Path());
  Discovery relative = Discover({"real", "./real/"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(Dirs(relative), (std::vector<std::string>{root + "/real/p"}));
}

// One good plugin sits between the faulty ones, which shows that a fault stops neither the rest of
// its folder nor the next one in the list.
TEST(DiscoverTest, FaultyFoldersAreReportedAndTheScanGoesOn) {
  TempTree tree({
      File("plugins/a-bad-json/manifest.json", ManifestText("x.a") + "}"),
      File("plugins/b-invalid/manifest.json", R"({"id":"x.b"})"),
      File("plugins/c-good/manifest.json", ManifestText("x.c")),
      File("outside.json", ManifestText("x.d")),
      Symlink("plugins/d-link-out/manifest.json", "../../outside.json"),
      File("plugins-file", "not a folder"),
  });
  const std::string root = tree.Path().string();
  Discovery got = Discover({root + "/plugins", root + "/plugins-file"});
  EXPECT_EQ(Dirs(got), (std::vector<std::string>{root + "/plugins/c-good"}));
  std::vector<std::string> problems = Problems(got);
  // An assertion and not an expectation, because the lines below index into the list.
  ASSERT_EQ(problems.size(), 4u) << testing::PrintToString(problems);
  // The extra closing brace follows a complete manifest, so the fault is the data after it.
  EXPECT_EQ(problems[0], root + "/plugins/a-bad-json: read manifest " + root +
                             "/plugins/a-bad-json/manifest.json: decode manifest: unexpected data after the manifest");
  EXPECT_TRUE(problems[1].starts_with(root + "/plugins/b-invalid: read manifest " + root +
                                      "/plugins/b-invalid/manifest.json: plugin name cannot be empty"))
      << problems[1];
  // The kind of error must survive the wrapping that adds the path of the manifest.
  EXPECT_TRUE(base::Is(got.Problems[1].Err, manifest::ErrNameEmpty()));
  // The link points to a manifest that would be valid, so the refusal is about where it leads and
  // not about what it says.
  EXPECT_TRUE(problems[2].starts_with(root + "/plugins/d-link-out: read manifest ")) << problems[2];
  // A plugins folder that is missing is passed over in silence, but a plain file in its place is
  // reported.
  EXPECT_TRUE(problems[3].starts_with(root + "/plugins-file: read plugin dir " + root + "/plugins-file: "))
      << problems[3];
}

TEST(DiscoverTest, HostileIdsAreRefusedByValidation) {
  // The length is given because the text holds a zero byte; without it the string would end after
  // x.a.
  const std::string nul_id("x.a\0b", 5);
  const std::string ids[] = {"../x", "a.b/c", nul_id, "x." + std::string(10000, 'a'), "/etc", "x..y", ".x.y"};
  std::vector<base::testing::TreeEntry> entries;
  for (size_t i = 0; i < std::size(ids); ++i) {
    // The hostile id goes only into the manifest, while the folder gets a plain name, so it is the
    // id check that has to refuse it.
    entries.push_back(File(base::Sprintf("plugins/p%d/manifest.json", i), ManifestText(ids[i])));
  }
  TempTree tree(entries);
  Discovery got = Discover({tree.Path("plugins").string()});
  EXPECT_TRUE(got.Plugins.empty());
  ASSERT_EQ(got.Problems.size(), std::size(ids));
  // Checking the kind of error makes sure that no id is turned away for some other reason, such as
  // a manifest that does not parse.
  for (const auto& p : got.Problems) EXPECT_TRUE(base::Is(p.Err, manifest::ErrIDNotReverseDNS())) << p.Err.Message();
}

std::string Css(size_t n) { return std::string(n, '*'); }

TEST(DiscoverTest, ThemeFilesDecideAndARefusedPluginLeavesItsIdFree) {
  TempTree tree({
      File("one/a/manifest.json", ManifestText("x.exact", {"themes/dark.css"})),
      File("one/a/themes/dark.css", Css(kMaxThemeBytes)),
      File("one/b/manifest.json", ManifestText("x.big", {"dark.css"})),
      File("one/b/dark.css", Css(kMaxThemeBytes + 1)),
      File("one/c/manifest.json", ManifestText("x.passwd", {"dark.css"})),
      Symlink("one/c/dark.css", "/etc/passwd"),
      File("one/d/manifest.json", ManifestText("x.inside", {"themes/dark.css"})),
      File("one/d/shared/base.css", "body{}"),
      Symlink("one/d/themes/dark.css", "../shared/base.css"),
      File("one/e/manifest.json", ManifestText("x.fifo", {"dark.css"})),
      File("one/f/manifest.json", ManifestText("x.folder", {"dir.css"})),
      Folder("one/f/dir.css"),
      File("one/g/manifest.json", ManifestText("x.missing", {"gone.css"})),
      File("two/b/manifest.json", ManifestText("x.big")),
  });
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a reader
  // that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(tree.Path("one/e/dark.css").c_str(), 0600), 0);
  const std::string root = tree.Path().string();
  Discovery got = Discover({root + "/one", root + "/two"});
  EXPECT_EQ(Dirs(got), (std::vector<std::string>{root + "/one/a", root + "/one/d", root + "/two/b"}));
  // Builds the full expected message from the folder's name and the reason, for plugins in one
  // whose first theme is at fault.
  const auto problem = [&](std::string_view dir, std::string_view err) {
    return base::Sprintf("%s/one/%s: theme \"t0\" of %s/one/%s/manifest.json: %s", root, dir, root, dir, err);
  };
  std::vector<std::string> problems = Problems(got);
  ASSERT_EQ(problems.size(), 5u);
  EXPECT_EQ(problems[0], problem("b", "file \"dark.css\" is larger than 262144 bytes"));
  EXPECT_EQ(problems[1], problem("c", "file \"dark.css\" leaves the plugin folder"));
  EXPECT_EQ(problems[2], problem("e", "file \"dark.css\" is not a regular file"));
  EXPECT_EQ(problems[3], problem("f", "file \"dir.css\" is not a regular file"));
  // Just the kind of error is checked for the missing file, not its wording.
  EXPECT_TRUE(base::Is(got.Problems[4].Err, base::ErrNotExist())) << problems[4];

  // Reads the two accepted files directly: the one at the limit must come back whole, and the
  // inner link must give the text of its target.
  auto whole = ReadThemeFile(root + "/one/a", "themes/dark.css");
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->size(), kMaxThemeBytes);
  EXPECT_EQ(ReadThemeFile(root + "/one/d", "themes/dark.css"), std::string("body{}"));
}

// The file a.css exists, so ./a.css would open if it were tried; it is refused for its form alone.
// The expected texts are compared in full, including the doubled backslashes that quoting adds.
TEST(ReadThemeFileTest, NamesAreCheckedBeforeAnyFileIsTouched) {
  TempTree tree({File("p/a.css", "x")});
  const std::string dir = tree.Path("p").string();
  const struct {
    std::string name, error;
  } cases[] = {
      {"", "file is empty"},
      {"a\\b.css", "file \"a\\\\b.css\" is not a slash-separated path"},
      {"./a.css", "file \"./a.css\" is not a clean relative path"},
      {"/etc/a.css", "file \"/etc/a.css\" is not a clean relative path"},
      {"../a.css", "file \"../a.css\" leaves the plugin folder"},
      {"a.txt", "file \"a.txt\" is not a .css stylesheet"},
  };
  for (const auto& c : cases) {
    auto got = ReadThemeFile(dir, c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.error);
  }
  // With a well-formed name the missing folder itself is what fails, and the error must still be
  // recognizable as not existing.
  auto missing_folder = ReadThemeFile(dir + "/nope", "a.css");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(base::Is(missing_folder.error(), base::ErrNotExist()));
}

TEST(ReadThemeFileTest, ALinkSwappedInAfterTheCheckDoesNotLeadOut) {
  TempTree tree({File("p/dark.css", "ok"), File("secret.css", "secret")});
  const std::string dir = tree.Path("p").string();
  // The hook swaps the checked file for a link that leads outside, which tests that the result
  // does not rest on the earlier check alone.
  internal::SetThemeOpenHook([&] {
    std::filesystem::remove(tree.Path("p/dark.css"));
    std::filesystem::create_symlink(tree.Path("secret.css"), tree.Path("p/dark.css"));
  });
  auto got = ReadThemeFile(dir, "dark.css");
  // The hook outlives this call and holds references to the local tree, so it is cleared before
  // any check can leave the test.
  internal::SetThemeOpenHook(nullptr);
  ASSERT_FALSE(got) << *got;
  EXPECT_EQ(got.error().Message(), "file \"dark.css\" leaves the plugin folder");
}

TEST(ListPackageIssuesTest, BackendFrontendThemesInOrder) {
  TempTree tree({
      File("full/bin/demo", "#!"),
      File("full/dist/index.js", ""),
      File("full/themes/dark.css", "x"),
      File("sources/backend/main.cpp", ""),
      File("sources/frontend/index.ts", ""),
      File("outside/demo", "#!"),
      Folder("empty"),
  });
  // The entry point is made executable for its owner, as a built backend would be.
  std::filesystem::permissions(tree.Path("full/bin/demo"), std::filesystem::perms::owner_all);
  manifest::Manifest m;
  m.Backend.Entrypoint = "bin/demo";
  m.Frontend = manifest::Frontend{};
  m.Contributes.Themes = {{"dark", "Dark", "dark", "themes/dark.css"}};
  EXPECT_TRUE(ListPackageIssues(tree.Path("full").string(), m).empty());

  manifest::Manifest sources = m;
  sources.Contributes.Themes.clear();
  EXPECT_TRUE(ListPackageIssues(tree.Path("sources").string(), sources).empty());

  manifest::Manifest bad = m;
  bad.Contributes.Themes.push_back({"light", "Light", "light", "light.css"});
  // Issues come in a fixed order: backend, frontend, then the themes as the manifest lists them.
  // Both missing themes are reported, whereas discovery stops at the first bad one.
  EXPECT_EQ(ListPackageIssues(tree.Path("empty").string(), bad),
            (std::vector<std::string>{
                "backend entrypoint \"bin/demo\" does not exist and no backend/main source found",
                "frontend bundle dist/index.js does not exist and no frontend/index source found",
                "theme \"dark\": resolve " + tree.Path("empty/themes/dark.css").string() + ": " + std::strerror(ENOENT),
                "theme \"light\": resolve " + tree.Path("empty/light.css").string() + ": " + std::strerror(ENOENT),
            }));

  manifest::Manifest quiet;
  // An entry point of nothing but white space counts as no backend, so even an empty folder raises
  // no issue.
  quiet.Backend.Entrypoint = " \t";
  EXPECT_TRUE(ListPackageIssues(tree.Path("empty").string(), quiet).empty());

  // The entry point is looked up inside the package only.
  manifest::Manifest climbing;
  // The file does exist next to the package, so the expected issue is that the path leaves the
  // folder and not that the file is missing.
  climbing.Backend.Entrypoint = "../outside/demo";
  EXPECT_EQ(ListPackageIssues(tree.Path("empty").string(), climbing),
            std::vector<std::string>{"backend entrypoint \"../outside/demo\" leaves the plugin folder"});
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifestjson
