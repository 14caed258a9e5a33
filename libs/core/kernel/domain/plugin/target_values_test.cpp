/*
 * Checks how target records are built, extended and read back. A table drives NewTargetValues
 * through paths, folder flags and content types. The other tests add note, version and settings
 * values and compare the text from Show before and after, which proves that the source record did
 * not change. The last test covers the record that has no variables.
 */
#include "core/kernel/domain/plugin/target_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::core::kernel::domain::plugin {
namespace {

namespace cel = shared::cel;

// The target variables as "name=value" lines, for tables.
std::string Show(const TargetValues& target) {
  // Get returns an optional copy, so "none" tells a record without a map from one whose map is
  // empty, which gives an empty text.
  auto values = target.Get();
  if (!values) return "none";
  std::string text;
  for (const auto& [name, value] : *values) text += name + "=" + cel::DebugString(value) + "\n";
  return text;
}

// Packs the five boolean variables into one digit each, in the order of the list below, so a table
// row can state them as one string: "00010" is a note and "11000" the vault root.
std::string Flags(const TargetValues& target) {
  auto values = target.Get();
  std::string text;
  for (const char* name : {"target.isRoot", "target.isFolder", "target.isMultiple", "target.isNote", "target.isFile"}) {
    auto it = values->find(name);
    // A variable that is missing reads as 0, the same as one that is false.
    text += it != values->end() && it->second.IsTrue() ? "1" : "0";
  }
  return text;
}

TEST(TargetValuesTest, NewTargetValuesTable) {
  struct Case {
    std::string path;
    bool isFolder;
    std::string contentType;
    std::string flags;  // isRoot isFolder isMultiple isNote isFile
    std::string keptType;
    bool hasNoteDefaults;
  };
  // The rows pair each rule with its near misses: ".md" in several letter cases against ".mdx", a
  // dot in a folder name against one in the file name, and a folder named like a note against the
  // note itself.
  const std::vector<Case> cases = {
      {"notes/a.md", false, "text/markdown", "00010", "text/markdown", false},
      {"A.MD", false, "text/markdown", "00010", "text/markdown", false},
      {"b.Md", false, "", "00010", "", false},
      {"x.md/readme", false, "text/plain", "00001", "text/plain", true},  // the dot belongs to the folder
      {"x.md", true, "text/markdown", "01000", "", true},                 // a folder is never a note
      {"", true, "", "11000", "", true},                                  // the vault root
      {"sub", true, "", "01000", "", true},
      {"book.epub", false, "application/epub+zip", "00001", "application/epub+zip", true},
      {"blob.bin", false, "application/octet-stream", "00001", "", true},
      {"README", false, "", "00001", "", true},
      {"a.mdx", false, "", "00001", "", true},
      {".md", false, "", "00010", "", false},
      {"", false, "", "00000", "", true},  // no path: neither note nor file
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since every row runs through the same checks.
    SCOPED_TRACE(c.path + (c.isFolder ? " (folder)" : ""));
    const TargetValues target = NewTargetValues(c.path, c.isFolder, c.contentType);
    EXPECT_EQ(Flags(target), c.flags);
    // Digit 3, counted from 0, is target.isNote, so the flag kept beside the map must agree with
    // the variable in it.
    EXPECT_EQ(target.IsNote(), c.flags[3] == '1');
    auto values = target.Get();
    // Stops the test here when there is no map, because the lines below dereference it.
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->at("target.contentType").text(), c.keptType);
    // Notes must lack the variable altogether rather than hold an empty one, so presence is
    // checked before any value.
    EXPECT_EQ(values->contains("target.noteType"), c.hasNoteDefaults);
    if (c.hasNoteDefaults) {
      EXPECT_EQ(values->at("target.noteType").text(), "");
      EXPECT_TRUE(values->at("target.properties").map().empty());
    }
  }
}

TEST(TargetValuesTest, WithNoteSetsTheTypeOfNotesOnly) {
  const TargetValues note = NewTargetValues("a.md", false, "text/markdown");
  const std::string before = Show(note);
  const TargetValues typed = note.WithNote("deck", {{"tags", nlohmann::json::array({"x"})}, {"due", 3}});
  EXPECT_EQ(Show(note), before);  // the original is untouched
  auto values = typed.Get();
  EXPECT_EQ(values->at("target.noteType").text(), "deck");
  const cel::Value* tags = values->at("target.properties").Find(cel::Value::String("tags"));
  // Find returns a pointer, null when the key is absent, so this has to end the test before tags
  // is dereferenced.
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(cel::DebugString(*tags), cel::DebugString(cel::Value::List({cel::Value::String("x")})));
  EXPECT_TRUE(typed.IsNote());
  // No properties given: an empty map.
  EXPECT_TRUE(note.WithNote("deck", {}).Get()->at("target.properties").map().empty());

  // For a target that is not a note the given type and properties are dropped, so both texts must
  // be equal.
  const TargetValues file = NewTargetValues("a.pdf", false, "application/pdf");
  EXPECT_EQ(Show(file.WithNote("deck", {{"x", 1}})), Show(file));
}

TEST(TargetValuesTest, AddingNeverChangesTheOriginal) {
  // Each step builds on the one before, and each intermediate record is kept, so a variable that
  // leaked backwards would show up in the checks below.
  const TargetValues base = NewTargetValues("a.md", false, "text/markdown");
  const std::string before = Show(base);
  const TargetValues versions = base.WithVersions(
      std::vector<TargetVersion>{{"ocr", "org.example.ocr", true, true}, {"proof", "org.example.p", false, false}});
  const TargetValues config = versions.WithConfig({{"lang", "en"}});
  const TargetValues version = config.WithVersion("ocr", true);
  EXPECT_EQ(Show(base), before);
  EXPECT_FALSE(base.Get()->contains("target.versions"));
  EXPECT_FALSE(versions.Get()->contains("config"));
  EXPECT_FALSE(config.Get()->contains("version.kind"));

  auto values = version.Get();
  const auto list = values->at("target.versions").list();
  // The size is asserted first because the next lines index the list. The order must be that of
  // the versions passed in: "ocr" at 0, "proof" at 1.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Find(cel::Value::String("kind"))->text(), "ocr");
  EXPECT_EQ(list[0].Find(cel::Value::String("pluginId"))->text(), "org.example.ocr");
  EXPECT_TRUE(list[0].Find(cel::Value::String("isLive"))->IsTrue());
  EXPECT_FALSE(list[1].Find(cel::Value::String("isValid"))->IsTrue());
  EXPECT_EQ(values->at("config").Find(cel::Value::String("lang"))->text(), "en");
  EXPECT_EQ(values->at("version.kind").text(), "ocr");
  EXPECT_TRUE(values->at("version.isLive").IsTrue());
  EXPECT_TRUE(version.IsNote());
}

TEST(TargetValuesTest, TheRecordOfNoTargetHasNoMap) {
  EXPECT_FALSE(TargetValues().Get().has_value());
  EXPECT_FALSE(TargetValues().IsNote());
  // Adding to the empty record creates its map with just the two added variables. They print in
  // the map's order, isLive before kind, not in the order WithVersion passes them.
  EXPECT_EQ(Show(TargetValues().WithVersion("k", false)), "version.isLive=false\nversion.kind=\"k\"\n");
}

}  // namespace
}  // namespace quorl::core::kernel::domain::plugin
