/*
 * Loads profiles from temporary folders and checks both the resulting set and the problems
 * reported on the way. The two are separate: a bad file or folder goes to the report callback,
 * while the load itself still counts as ok.
 */
#include "profilefiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::profilefiles {
namespace {

using base::testing::File;
using base::testing::Folder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Reported {
  std::vector<std::string> paths, errors;
  domain::model::Report fn() {
    // The callback keeps a pointer to this object, which must therefore stay in place until the
    // load is over.
    return [this](const std::string& p, const base::Error& e) {
      paths.push_back(p);
      errors.push_back(e.Message());
    };
  }
};

// A full profile. The later b.JSON gives only an id and a title, so the other values have to come
// from here.
constexpr const char* kNew =
    R"({"id":"me/new","dims":8,"maxTokens":64,"pooling":"mean","onnxFile":"m.onnx","tokenizer":"bpe","aliases":["mine"]})";

TEST(ProfileFilesTest, DefaultDirectoryFollowsTheGrantedDataFolder) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_PLUGIN_DATA_DIR", std::nullopt);
  EXPECT_EQ(GetDefaultDirectory(), "");
  env.Set("QUORL_PLUGIN_DATA_DIR", "/data/plugin");
  EXPECT_EQ(GetDefaultDirectory(), "/data/plugin/profiles");
}

TEST(ProfileFilesTest, LayersJsonFilesInNameOrderAndSkipsBadOnes) {
  base::testing::TempTree tree({
      File("profiles/b.JSON", R"({"id":"me/new","title":"Later"})"),
      File("profiles/a.json", kNew),
      File("profiles/bad.json", R"({"id":"me/other","unknownKey":1})"),
      File("profiles/notes.txt", "not a profile"),
      Folder("profiles/dir.json"),
      File("profiles/big.json", std::string(kMaxProfileFileBytes + 1, ' ')),
  });
  Reported r;
  const Directory dir(tree.Path("profiles").string());
  auto loaded = dir.Load(r.fn());
  ASSERT_TRUE(loaded.ok()) << loaded.Err.Message();
  // Only a.json declares the alias, in lower case, and only b.JSON has the title. Finding both
  // under "MINE" shows that the files were merged and that neither aliases nor file endings depend
  // on case.
  auto p = loaded.Value.GetLocal("MINE");
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->id, "me/new");
  EXPECT_EQ(p->title, "Later");  // the later file by name layers over the earlier
  // Files are read first (the oversized one fails there), then layered.
  EXPECT_THAT(r.paths, ElementsAre(tree.Path("profiles/big.json").string(), tree.Path("profiles/bad.json").string()));
  // One unknown key rejects the whole file.
  EXPECT_FALSE(loaded.Value.GetLocal("me/other"));
  // The built-in profiles stay.
  EXPECT_TRUE(loaded.Value.GetLocal("Xenova/multilingual-e5-small"));
}

TEST(ProfileFilesTest, MissingOrUnnamedFolderGivesTheBuiltInsQuietly) {
  base::testing::TempTree tree;
  for (const std::string& path : {std::string(), tree.Path("absent").string()}) {
    Reported r;
    auto loaded = Directory(path).Load(r.fn());
    EXPECT_TRUE(loaded.ok());
    EXPECT_TRUE(r.paths.empty()) << path;
    // Just the three built-in profiles.
    EXPECT_EQ(loaded.Value.Order().size(), 3u);
  }
  // The unknown-name message names the folder when there is one.
  auto none = Directory(tree.Path("absent").string()).Load({}).Value.GetLocal("nope");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Message(), HasSubstr(tree.Path("absent").string()));
}

TEST(ProfileFilesTest, AFolderThatCannotBeListedIsReported) {
  // Unlike an absent folder, a plain file in its place is reported, under the folder's own path.
  base::testing::TempTree tree({File("profiles", "a file, not a folder")});
  Reported r;
  auto loaded = Directory(tree.Path("profiles").string()).Load(r.fn());
  EXPECT_TRUE(loaded.ok());
  EXPECT_THAT(r.paths, ElementsAre(tree.Path("profiles").string()));
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::profilefiles
