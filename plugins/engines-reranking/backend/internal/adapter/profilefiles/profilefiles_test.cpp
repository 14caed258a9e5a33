/*
 * Checks the profile folder's loader against real temporary folders: which files it reads, in what
 * order they take effect and what it reports. Each test loads a set and looks models up in it,
 * with a Reported collecting the subjects and errors that arise on the way.
 */
#include "engines-reranking/backend/internal/adapter/profilefiles/profilefiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::engines_reranking::backend::internal::adapter::profilefiles {
namespace {

using base::testing::File;
using base::testing::Folder;

struct Reported {
  std::vector<std::string> subjects, errors;
  // The callback captures this, so the Reported must outlive the load it is passed to.
  domain::profile::Report fn() {
    return [this](const std::string& s, const base::Error& e) {
      subjects.push_back(s);
      errors.push_back(e.Message());
    };
  }
};

TEST(ProfileFilesTest, DefaultDirectoryFollowsTheGrantedDataFolder) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_PLUGIN_DATA_DIR", std::nullopt);
  // Without a data folder the path is empty, not a bare "/profiles".
  EXPECT_EQ(GetDefaultDirectory(), "");
  env.Set("QUORL_PLUGIN_DATA_DIR", "/data/plugin");
  EXPECT_EQ(GetDefaultDirectory(), "/data/plugin/profiles");
}

TEST(ProfileFilesTest, ReadsTheJsonFilesInNameOrderAtEveryLoad) {
  base::testing::TempTree tree({
      // b.json renames the model that a.json added; the order decides.
      File("profiles/b.JSON", R"({"id":"me/x","title":"second"})"),
      File("profiles/a.json", R"({"id":"me/x","title":"first","maxTokens":64,"onnxFile":"m.onnx"})"),
      File("profiles/c.json", R"({"id":"me/y","maxTokens":64,"onnxFile":"m.onnx","pooling":"cls"})"),
      File("profiles/notes.txt", "{"),
      Folder("profiles/d.json"),
  });
  const Directory dir(tree.Path("profiles").string());
  Reported r;
  auto loaded = dir.Load(r.fn());
  EXPECT_FALSE(loaded.Err);
  auto x = loaded.Value.GetLocal("me/x");
  ASSERT_TRUE(x) << x.error().Message();
  EXPECT_EQ(x->title, "second");
  // c.json sets a field that profiles do not have, so the whole file is dropped and makes the one
  // report; notes.txt, though broken JSON, and the folder d.json are passed over silently.
  EXPECT_FALSE(loaded.Value.GetLocal("me/y"));
  ASSERT_EQ(r.subjects.size(), 1u);
  EXPECT_EQ(r.subjects[0], tree.Path("profiles/c.json").string());

  std::ofstream(tree.Path("profiles/e.json")) << R"({"id":"me/z","maxTokens":64,"onnxFile":"m.onnx"})";
  // A null report is accepted too.
  EXPECT_TRUE(dir.Load(nullptr).Value.GetLocal("me/z")) << "nothing is kept between loads";
}

TEST(ProfileFilesTest, AMissingFolderIsTheBuiltInSet) {
  base::testing::TempTree tree;
  for (const std::string& path : {std::string(), tree.Path("none").string()}) {
    Reported r;
    auto loaded = Directory(path).Load(r.fn());
    EXPECT_FALSE(loaded.Err);
    // The two entries are the shipped profiles, and a folder that is not there is no problem to
    // report.
    EXPECT_EQ(loaded.Value.Order().size(), 2u) << path;
    EXPECT_TRUE(r.subjects.empty()) << path;
  }
}

}  // namespace
}  // namespace quorl::plugins::engines_reranking::backend::internal::adapter::profilefiles
