/*
 * Tests the table from three sides: small made-up data folders with known answers, the one table
 * kept for the process, and the machine's real database compared with GLib. The first two tests
 * point XDG_DATA_HOME and XDG_DATA_DIRS at a temporary tree before they load, since the lists are
 * looked up through these variables. They call LoadContentTypes directly, because
 * ProgramContentTypes would keep whatever table its first call in the process built.
 */
#include "core/kernel/adapter/contenttype/contenttype.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "platform/mime_globs.h"

namespace quorl::core::kernel::adapter::contenttype {
namespace {

namespace tt = base::testing;

struct Case {
  const char* name;
  const char* want;
};

// Uses EXPECT, so one wrong type does not hide the cases after it, and prints the file name beside
// the mismatch.
void ExpectTypes(const domain::contenttype::Table& table, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(table.GetContentType(c.name).str(), c.want) << c.name;
}

TEST(ContentTypesTest, TheUsersDatabaseThenTheSystemsInTheirOrderAboveTheProgramsOwn) {
  tt::TempTree tree({
      tt::File("home/mime/globs2",
               "# the user's own\n"
               "0:text/x-diff:__NOGLOBS__\n"
               "50:text/x-diff:*.diff\n"
               "40:text/x-home-low:*.low\n"
               "50:text/x-home:*.tie\n"),
      tt::File("first/mime/globs2",
               "60:text/x-first-low:*.low\n"
               "50:text/x-first:*.tie\n"
               "50:text/x-first:*.first\n"
               "50:text/x-diff:*.patch\n"
               "50:application/gzip:*.gz\n"
               "50:application/x-compressed-tar:*.tar.gz\n"
               "not a line\n"
               "50:text/ broken:*.broken\n"
               "50:text/x-unclosed:*.[x\n"),
      tt::File("second/mime/globs2",
               "50:text/x-second:*.first\n"
               "50:text/x-second:*.tie\n"
               "50:text/x-second-md:*.md\n"
               "\xff\xfe:::\n"),
      // Past the most a list is read at, so no list.
      tt::File("huge/mime/globs2", "90:text/x-huge:*.tie\n" + std::string(platform::kMaxMimeGlobsBytes, '#')),
  });
  tt::ScopedEnv env;
  env.Set("XDG_DATA_HOME", tree.Path("home").string());
  // The order of the folders settles ties of weight. The oversized list comes first and gives
  // *.tie the weight 90, so a.tie would turn into text/x-huge if that list were read.
  env.Set("XDG_DATA_DIRS", tree.Path("huge").string() + ":" + tree.Path("first").string() + ":" +
                               tree.Path("second").string());
  const auto table = LoadContentTypes();
  ExpectTypes(*table, {
                          {"a.low", "text/x-first-low"},    // the higher weight, whatever the folder
                          {"a.tie", "text/x-home"},         // the same weight: the user's folder
                          {"a.first", "text/x-first"},      // the same weight: the earlier system folder
                          {"a.patch", "application/octet-stream"},  // the user's folder set the type's globs aside
                          {"a.diff", "text/x-diff"},
                          {"a.tar.gz", "application/x-compressed-tar"},  // the longer suffix
                          {"a.gz", "application/gzip"},
                          {"a.md", "text/x-second-md"},     // the system's over the program's own
                          {"a.pdf", "application/pdf"},     // the program's own where the system has none
                          {"a.broken", "application/octet-stream"},
                          {"a.x", "application/octet-stream"},
                          {"a.unknown", "application/octet-stream"},
                      });
}

TEST(ContentTypesTest, WithoutADatabaseTheProgramsOwnListAnswers) {
  // Covers two ways to have no list: the home folder has no globs2 at all, and in the system
  // folder globs2 is itself a folder.
  tt::TempTree tree({tt::Folder("home/mime"), tt::Folder("system/mime/globs2")});
  tt::ScopedEnv env;
  env.Set("XDG_DATA_HOME", tree.Path("home").string());
  env.Set("XDG_DATA_DIRS", tree.Path("system").string());
  const auto table = LoadContentTypes();
  // a.PNG shows that a pattern also matches in another case; a.docx, unknown to the own list,
  // falls back to the general type.
  ExpectTypes(*table, {
                          {"Notes/a.md", "text/markdown"},
                          {"a.pdf", "application/pdf"},
                          {"a.epub", "application/epub+zip"},
                          {"a.PNG", "image/png"},
                          {"a.mp3", "audio/mpeg"},
                          {"a.mp4", "video/mp4"},
                          {"a.docx", "application/octet-stream"},
                      });
  // The comparison is ordered: the extensions must come back in just this order and without their
  // dots.
  EXPECT_EQ(table->ListExtensions(shared::note::domain::ContentType("text/markdown")),
            (std::vector<std::string>{"markdown", "md", "mkd"}));
}

TEST(ContentTypesTest, TheProcessReadsTheDatabaseOnce) {
  const auto first = ProgramContentTypes();
  // Compares addresses, so a second table with equal contents would fail.
  EXPECT_EQ(ProgramContentTypes().get(), first.get());
  EXPECT_EQ(first->GetContentType("a.md").str(), "text/markdown");
}

// Agreement with GLib's guess from the name alone, over the system's
// database as both read it. GLib resolves some ties and pattern kinds its own
// way; those differences must stay rare.
TEST(ContentTypesTest, AgreesWithGLibOverTheNamesOfTheSystem) {
  if (platform::ReadMimeGlobs().empty()) GTEST_SKIP() << "this system has no shared MIME-info database";
  namespace fs = std::filesystem;
  const auto table = LoadContentTypes();
  size_t names = 0, differ = 0;
  std::map<std::string, std::string> examples;
  std::error_code ec;
  // The error_code forms keep a file system error from throwing. If /usr/share cannot be opened,
  // the loop does not run and the check on the number of names below fails.
  for (auto it = fs::recursive_directory_iterator("/usr/share", fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator() && names < 200000; it.increment(ec)) {
    if (ec) break;
    // Folder names are counted as well as file names; both sides judge only the text of the name.
    const std::string name = it->path().filename().string();
    ++names;
    gboolean uncertain = FALSE;
    // No data and a length of 0 leave GLib nothing but the name to guess from. The string it
    // returns belongs to the caller, hence the copy and g_free.
    gchar* guess = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    const std::string theirs = guess != nullptr ? guess : "";
    g_free(guess);
    const std::string ours = table->GetContentType(name).str();
    if (theirs != ours) {
      ++differ;
      // Keyed by name, so a name met in many folders is listed once though differ counts each
      // meeting; 40 entries keep the report readable.
      if (examples.size() < 40) examples[name] = "ours " + ours + ", GLib " + theirs;
    }
  }
  std::string listed;
  for (const auto& [name, why] : examples) listed += name + ": " + why + "\n";
  ASSERT_GT(names, 1000u);
  // Fewer than one name in 200 may differ: of 200000 names, 999 pass (199800 < 200000) and 1000 do
  // not.
  EXPECT_LT(differ * 200, names) << differ << " of " << names << " differ, e.g.\n" << listed;
  std::cout << differ << " of " << names << " names differ\n" << listed;
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::contenttype
