/*
 * Tests the index source at two levels: DecodeIndex on text held in memory, and whole listings
 * over temporary folder trees. The trees cover which index file is chosen, what happens when it is
 * unreadable or leads elsewhere, and the scan that replaces a missing index. The last two tests
 * change the process-wide QUORL_DEV variable, and one also the working directory, so they save the
 * old state and put it back for the tests that follow.
 */
#include "plugin/catalog/indexsource/index_source.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugin::catalog::indexsource {
namespace {

using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;

// A manifest with just the fields these tests need. The id and version are pasted in without JSON
// escaping, so they must not contain quotes or backslashes.
std::string Manifest(std::string_view id, std::string_view version = "1.0.0") {
  return base::Sprintf(R"({"id":"%s","name":"P","version":"%s"})", id, version);
}

// Keeps order and duplicates, as the source itself merges nothing.
std::vector<std::string> Ids(const catalog::SourceListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.Value) out.push_back(e.ID);
  return out;
}

TEST(IndexSourceTest, DecodesTheIndexObject) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> ids;
    std::string error;  // "" for none
  };
  // The line break and blank after the comma make the decoder skip white space between elements.
  const std::string two = "[" + Manifest("x.a") + ",\n " + Manifest("x.b") + "]";
  // An id that occurs twice is kept twice, since picking one is the catalog's work. In the case of
  // three plugins the second has no name and is reported as plugin 1, counted from 0, while its
  // neighbours survive. Faults of the whole document, such as trailing data or a byte-order mark,
  // leave no plugins at all.
  const Case cases[] = {
      {"empty object", "{}", {}, ""},
      {"empty list", R"({"plugins": []})", {}, ""},
      {"null plugins", R"({"plugins": null, "version": 3})", {}, ""},
      {"null file", " null\n", {}, ""},
      {"two plugins", R"({"plugins": )" + two + "}", {"x.a", "x.b"}, ""},
      {"the key in any case", R"({"Plugins": )" + two + "}", {"x.a", "x.b"}, ""},
      {"one id twice", "{\"plugins\": [" + Manifest("x.a", "1.0.0") + "," + Manifest("x.a", "2.0.0") + "]}",
       {"x.a", "x.a"}, ""},
      {"plugins an object", R"({"plugins": {}})", {}, "decode the plugin index /i.json: "},
      {"not an object", R"(["x"])", {}, "decode the plugin index /i.json: "},
      {"not json", "{", {}, "decode the plugin index /i.json: "},
      {"trailing data", "{} x", {}, "decode the plugin index /i.json: "},
      {"a byte-order mark", "\xef\xbb\xbf{}", {}, "decode the plugin index /i.json: "},
      {"the second of three refused",
       "{\"plugins\": [" + Manifest("x.a") + ", {\"id\": \"x.b\"}, " + Manifest("x.c") + "]}", {"x.a", "x.c"},
       "plugin 1 of the index /i.json: plugin name cannot be empty"},
      {"a hostile id in an element", "{\"plugins\": [" + Manifest("../x") + "]}", {},
       "plugin 0 of the index /i.json: plugin id must be reverse-DNS"},
  };
  for (const Case& c : cases) {
    // The path serves only for the messages; no such file is opened.
    Source::Manifests got = DecodeIndex("/i.json", c.content);
    std::vector<std::string> ids;
    for (const auto& m : got.Value) ids.push_back(m.ID);
    EXPECT_EQ(ids, c.ids) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(got.Err) << c.name << ": " << got.Err.Message();
    } else {
      // Only the start is compared, since the rest is the wording of the JSON or manifest reader.
      EXPECT_TRUE(got.Err.Message().starts_with(c.error)) << c.name << ": " << got.Err.Message();
    }
  }
}

TEST(IndexSourceTest, ManyRefusedElementsAreReportedBriefly) {
  std::string content = "{\"plugins\": [";
  // Makes 105 empty objects, each refused as a manifest, with a comma before all but the first.
  for (size_t i = 0; i < kMaxReportedRefusals + 5; ++i) content += (i ? ",{}" : "{}");
  content += "]}";
  Source::Manifests got = DecodeIndex("/i.json", content);
  EXPECT_TRUE(got.Value.empty());
  const std::string message = got.Err.Message();
  // Positions 0 to 99 fill the 100 single reports, so 99 is the last one named and 100 falls into
  // the summary of 5.
  EXPECT_NE(message.find("plugin 99 of the index /i.json"), std::string::npos);
  EXPECT_EQ(message.find("plugin 100 of the index /i.json"), std::string::npos);
  EXPECT_NE(message.find("5 more plugins of the index /i.json were refused"), std::string::npos);
}

TEST(IndexSourceTest, OnlyTheFirstExistingIndexFileIsRead) {
  // One folder per situation: no index, two good ones, one that does not decode, a folder in the
  // file's place, and a link to a file outside its folder.
  base::testing::TempTree tree({
      Folder("one"),
      File("two/plugins-index.json", "{\"plugins\": [" + Manifest("x.two") + "]}"),
      File("three/plugins-index.json", "{\"plugins\": [" + Manifest("x.three") + "]}"),
      File("bad/plugins-index.json", "{\"plugins\": {}}"),
      Folder("folder/plugins-index.json"),
      File("secret.json", "{\"plugins\": [" + Manifest("x.secret") + "]}"),
      Symlink("linked/plugins-index.json", "../secret.json"),
  });
  const auto index = [&](std::string_view dir) { return tree.Path(dir).string() + "/plugins-index.json"; };
  const base::Context ctx = base::Context::Background();

  // A missing file or folder is passed over.
  Source second({index("none"), index("one"), index("two"), index("three")}, {});
  EXPECT_EQ(second.Name(), "index");
  catalog::SourceListing got = second.List(ctx);
  // Both "two" and "three" hold an index, so a result of "x.two" alone shows that the search ends
  // at the first and nothing is merged.
  EXPECT_EQ(Ids(got), std::vector<std::string>{"x.two"});
  EXPECT_FALSE(got.Err);
  EXPECT_EQ(got.Value[0].State, catalog::kAvailable);
  EXPECT_EQ(got.Value[0].Source, "index");

  // The first existing one is the only one, even when it does not decode.
  Source bad({index("bad"), index("two")}, {});
  got = bad.List(ctx);
  // The next path holds a good index with "x.two"; the empty list shows that it was not used as a
  // substitute.
  EXPECT_TRUE(got.Value.empty());
  EXPECT_TRUE(got.Err.Message().starts_with("decode the plugin index " + index("bad") + ": ")) << got.Err.Message();

  // One that cannot be read is no absence: nothing from the index.
  Source folder({index("folder"), index("two")}, {});
  got = folder.List(ctx);
  EXPECT_TRUE(got.Value.empty());
  EXPECT_TRUE(got.Err.Message().starts_with("read the plugin index: ")) << got.Err.Message();

  // A link that leads out of the plugin folder is not followed.
  Source linked({index("linked")}, {});
  got = linked.List(ctx);
  EXPECT_TRUE(got.Value.empty());
  EXPECT_TRUE(got.Err.Message().starts_with("read the plugin index: ")) << got.Err.Message();

  // Reuses the source that listed "x.two" above, so the empty result can only come from the ended
  // context.
  auto [ended, cancel] = base::WithCancel(ctx);
  cancel();
  got = second.List(ended);
  EXPECT_TRUE(got.Value.empty());
  EXPECT_EQ(got.Err, base::ErrCanceled());
}

TEST(IndexSourceTest, WithoutAnIndexTheFoldersToScanAreListed) {
  // Plugin "b" has a broken manifest, to show that it is reported under its folder's path while
  // "a" is still listed.
  base::testing::TempTree tree({
      File("plugins/a/manifest.json", Manifest("x.a")),
      File("plugins/b/manifest.json", "{"),
  });
  Source source({tree.Path("none/plugins-index.json").string()}, {tree.Path("plugins").string()});
  catalog::SourceListing got = source.List(base::Context::Background());
  EXPECT_EQ(Ids(got), std::vector<std::string>{"x.a"});
  EXPECT_TRUE(got.Err.Message().starts_with(tree.Path("plugins/b").string() + ": read manifest ")) << got.Err.Message();

  // With neither an index nor folders to scan there is nothing to list, and that is not an error.
  Source nothing({tree.Path("none/plugins-index.json").string()}, {});
  got = nothing.List(base::Context::Background());
  EXPECT_TRUE(got.Value.empty());
  EXPECT_FALSE(got.Err);
}

TEST(IndexSourceTest, DevModeCountsOnlyOneAndTrue) {
  const char* saved = std::getenv("QUORL_DEV");
  // Copied into a string because changing the environment can invalidate the pointer from getenv.
  // The optional keeps a variable that was unset apart from one set to "".
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  const struct {
    std::optional<std::string> value;
    bool dev;
  } cases[] = {{std::nullopt, false}, {"1", true},    {"true", true}, {"TRUE", false},
               {"True", false},       {"yes", false}, {"", false},    {"0", false}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("QUORL_DEV", c.value->c_str(), 1);
    } else {
      ::unsetenv("QUORL_DEV");
    }
    EXPECT_EQ(IsDevMode(), c.dev) << c.value.value_or("(unset)");
  }
  // Restores the variable exactly, removing it if it was not there before.
  if (old) {
    ::setenv("QUORL_DEV", old->c_str(), 1);
  } else {
    ::unsetenv("QUORL_DEV");
  }
}

TEST(IndexSourceTest, DevModeListsTheRelativePluginsFolder) {
  base::testing::TempTree tree({File("plugins/a/manifest.json", Manifest("x.a"))});
  const char* saved = std::getenv("QUORL_DEV");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  const auto cwd = std::filesystem::current_path();
  // The development scan uses the relative folder "plugins", so the tree must be the working
  // directory while the listings are made.
  std::filesystem::current_path(tree.Path());
  ::setenv("QUORL_DEV", "1", 1);
  // The folder "none" has no index, which is what sends the listing on to the scan. It is read
  // within this expression, while the variable and directory are still set, and only the count is
  // kept.
  const size_t dev = NewForPluginDirs({tree.Path("none").string()}).List(base::Context::Background()).Value.size();
  ::setenv("QUORL_DEV", "True", 1);
  const size_t plain = NewForPluginDirs({tree.Path("none").string()}).List(base::Context::Background()).Value.size();
  // Put back before the expectations and before the tree is removed, so the process does not stay
  // in a folder that is gone.
  std::filesystem::current_path(cwd);
  if (old) {
    ::setenv("QUORL_DEV", old->c_str(), 1);
  } else {
    ::unsetenv("QUORL_DEV");
  }
  EXPECT_EQ(dev, 1u);
  EXPECT_EQ(plain, 0u);
}

}  // namespace
}  // namespace quorl::plugin::catalog::indexsource
