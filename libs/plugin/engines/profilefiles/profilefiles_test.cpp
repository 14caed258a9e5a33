/*
 * Reads a temporary folder holding one file for each way of being taken, skipped or reported, then
 * tries paths that are empty, missing or no folder.
 */
#include "plugin/engines/profilefiles/profilefiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temp_tree.h"

namespace quorl::plugin::engines::profilefiles {
namespace {

using base::testing::File;
using base::testing::Folder;

TEST(ProfileFilesTest, TheJsonFilesInNameOrderAndWhatCannotBeReadReported) {
  // big.json is one byte over the limit, and d.json is a folder despite its extension.
  base::testing::TempTree tree({
      File("profiles/b.JSON", "b"),
      File("profiles/a.json", "a"),
      File("profiles/big.json", std::string(kMaxProfileFileBytes + 1, ' ')),
      File("profiles/notes.txt", "{"),
      Folder("profiles/d.json"),
  });
  std::vector<std::string> reported;
  const profiles::Report report = [&](const std::string& path, const base::Error&) { reported.push_back(path); };
  const std::string dir = tree.Path("profiles").string();
  const auto files = ReadFiles(dir, report);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, dir + "/a.json");
  EXPECT_EQ(files[0].data, "a");
  EXPECT_EQ(files[1].path, dir + "/b.JSON");
  // Only a file that was meant to be read is reported; notes.txt and the folder d.json are passed
  // over in silence.
  EXPECT_EQ(reported, std::vector<std::string>{dir + "/big.json"});

  reported.clear();
  for (const std::string& none : {std::string(), tree.Path("none").string()}) {
    EXPECT_TRUE(ReadFiles(none, report).empty()) << none;
  }
  EXPECT_TRUE(reported.empty()) << "a missing folder is no failure";
  // A path to a file gives an error other than a missing folder, so the path itself is reported.
  EXPECT_TRUE(ReadFiles(dir + "/a.json", report).empty());
  EXPECT_EQ(reported, std::vector<std::string>{dir + "/a.json"}) << "a folder that cannot be listed is";
}

}  // namespace
}  // namespace quorl::plugin::engines::profilefiles
