/*
 * Pins down the naming rules, the environment switches and the ready marker, mostly with tables of
 * inputs and wanted results. The marker test works on a real temporary folder: it writes a marker
 * through the code, reads it back, then overwrites it with bad and untidy text to see which copies
 * still count.
 */
#include "core/kernel/adapter/provision/names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/provision/testing/environment.h"

namespace quorl::core::kernel::adapter::provision {
namespace {

using base::testing::File;
using base::testing::TempTree;

// Empties the file first, so a shorter marker leaves nothing of a longer one behind.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

testing::MapEnvironment FakeEnv(std::map<std::string, std::string> values) {
  return testing::MapEnvironment(std::move(values));
}

TEST(NamesTest, CleanName) {
  // The two bytes of "é" become one "_", and the stray byte \xff gets its own. That literal is
  // split in two because the compiler would otherwise read the following "b" as part of the hex
  // escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b/c", "a_b_c"},
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {"v1.2_x-y", "v1.2_x-y"},
      {"é", "_"},
      {"aé\xff"
       "b",
       "a__b"},
      {"...", "_"},
      {"a\\b", "a_b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanName(in), want) << in;
}

TEST(NamesTest, PlainAndReservedNames) {
  // The last entry gives its length because a string built from the bare literal would stop at the
  // NUL and be just "a".
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "a*", "a?", "a[", std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsPlainName(name)) << name;
  }
  EXPECT_TRUE(IsPlainName("libfoo.so.1"));
  EXPECT_TRUE(IsReserved(".ready"));
  EXPECT_TRUE(IsReserved(".ready.bak"));
  EXPECT_TRUE(IsReserved(".tmp.x"));
  // The reserved prefix is ".tmp." with its second dot, which this name lacks.
  EXPECT_FALSE(IsReserved(".tmp"));
  EXPECT_FALSE(IsReserved("ready"));
}

TEST(NamesTest, EnvNameAndFolders) {
  DependencyRequirement req;
  req.ID = "text-encoder.v2";
  EXPECT_EQ(GetEnvName(req), "QUORL_DEPENDENCY_TEXT_ENCODER_V2");
  req.ID = "modèle";
  // One "_" stands for "è", though it takes two bytes in UTF-8.
  EXPECT_EQ(GetEnvName(req), "QUORL_DEPENDENCY_MOD_LE");
  req.Metadata["envVar"] = "my_Var";
  // The given variable name keeps its lower-case letters and gets no prefix.
  EXPECT_EQ(GetEnvName(req), "my_Var");

  const Platform windows{"windows", "amd64"};
  EXPECT_EQ(GetDependencyDir("/m", "model", "encoder", "", windows), "/m/model/encoder/latest-windows-amd64");
  // The dots of "../x" stay but its slash does not, so ".._x" is one ordinary folder name and
  // cannot climb. The version's slash goes the same way.
  EXPECT_EQ(GetDependencyDir("/m", "runtime", "../x", "1.0/b", Platform{"linux", "amd64"}),
            "/m/runtime/.._x/1.0_b-linux-amd64");
}

// The two switches differ on purpose here: QUORL_OFFLINE forgives spaces and letter case, while
// the mock switch accepts the exact text "true" and nothing else.
TEST(NamesTest, Switches) {
  EXPECT_TRUE(IsOffline(FakeEnv({{"QUORL_OFFLINE", " YES "}})));
  EXPECT_TRUE(IsOffline(FakeEnv({{"QUORL_OFFLINE", "1"}})));
  EXPECT_TRUE(IsOffline(FakeEnv({{"QUORL_OFFLINE", "On"}})));
  EXPECT_FALSE(IsOffline(FakeEnv({{"QUORL_OFFLINE", "y"}})));
  EXPECT_FALSE(IsOffline(FakeEnv({})));
  EXPECT_TRUE(IsMockML(FakeEnv({{"QUORL_TEST_MOCK_ML", "true"}})));
  EXPECT_FALSE(IsMockML(FakeEnv({{"QUORL_TEST_MOCK_ML", "TRUE"}})));
  EXPECT_FALSE(IsMockML(FakeEnv({{"QUORL_TEST_MOCK_ML", " true"}})));
  EXPECT_EQ(GetModelsDir(FakeEnv({{"QUORL_MODELS_DIR", "/x"}}), "/given"), "/x");
  // The given folder is the fallback; the variable wins when both are there.
  EXPECT_EQ(GetModelsDir(FakeEnv({}), "/given"), "/given");
}

TEST(NamesTest, FileNames) {
  struct Case {
    std::string url;
    std::string member;
    std::string file_name_meta;
    std::string want;  // empty: an error
  };
  // An address with no path, or just "/", falls back to the id. "%20" is decoded to a space before
  // cleaning, which makes it "_" and not "_20". The archive row ignores its "fileName". The last
  // three fail: a reserved name from the address, a reserved name from the metadata, and an
  // address that does not parse.
  const std::vector<Case> cases = {
      {"https://h/a/model.onnx", "", "", "model.onnx"},
      {"https://h/a/dir/", "", "", "dir"},
      {"https://h/", "", "", "the-id"},
      {"https://h", "", "", "the-id"},
      {"https://h/a/b%20c", "", "", "b_c"},
      {"https://h/a/model.onnx", "", "my file", "my_file"},
      {"https://h/a/pkg.zip", "lib/*.so", "ignored", "pkg.zip"},
      {"https://h/a/.ready", "", "", ""},
      {"https://h/a/x", "", ".tmp.1", ""},
      {"::not a url", "", "", ""},
  };
  for (const auto& c : cases) {
    DependencyRequirement req;
    req.ID = "the-id";
    req.Kind = "model";
    if (!c.file_name_meta.empty()) req.Metadata["fileName"] = c.file_name_meta;
    DependencySource source;
    source.SourceURL = c.url;
    source.ArchiveMember = c.member;
    auto got = GetFileName(req, source);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.url;
    } else {
      ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.url;
    }
  }
  DependencyRequirement req;
  req.ID = "x";
  req.Kind = "model";
  DependencySource source;
  source.SourceURL = "https://h/.ready";
  // The whole message is compared, so kind, id and the quoted name are part of what callers can
  // expect.
  EXPECT_EQ(GetFileName(req, source).error().Message(), "model x: \".ready\" is a name the folder keeps for itself");
}

TEST(NamesTest, ReadyMarkerRoundTripAndCachedCopies) {
  TempTree tree({File("dep/model.bin", "bytes")});
  const std::string folder = tree.Path("dep").string();
  ASSERT_TRUE(WriteReadyMarker(base::Context::Background(), folder, "model.bin", "abc"));
  // The exact bytes matter, since markers stay on disk between runs and are read back later.
  EXPECT_EQ(tree.Read("dep/.ready"), "model.bin\nabc\n");
  auto marker = ReadReadyMarker(folder);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->first, "model.bin");
  EXPECT_EQ(marker->second, "abc");
  EXPECT_TRUE(IsReady(folder));

  DependencyRequirement req;
  req.ID = "m";
  auto cached = ReadCachedDependency(folder, "abc", req);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->PrimaryPath, folder + "/model.bin");
  EXPECT_EQ(cached->RootPath, folder);
  EXPECT_EQ(cached->EnvVars.at("QUORL_DEPENDENCY_M"), folder + "/model.bin");
  // No expected checksum means that any checksum in the marker will do.
  EXPECT_TRUE(ReadCachedDependency(folder, "", req));
  EXPECT_FALSE(ReadCachedDependency(folder, "ABC", req)) << "the checksum must match exactly";

  // Markers that do not count: another name, a path, a missing file, no checksum.
  for (const std::string text : {"../dep/model.bin\nabc\n", "gone.bin\nabc\n", "model.bin\n", "  \n"}) {
    // Each text fails at a different check: the first has a slash in its name, and the second
    // names a file that does not exist. "model.bin\n" has no line break left after trimming and so
    // no checksum, and the blank one has no name.
    WriteText(tree.Path("dep/.ready"), text);
    EXPECT_FALSE(ReadCachedDependency(folder, "abc", req)) << text;
  }
  // The name and the checksum are trimmed separately, so spaces around the line break do no harm.
  WriteText(tree.Path("dep/.ready"), "  model.bin \n abc  \n");
  EXPECT_TRUE(ReadCachedDependency(folder, "abc", req)) << "white space is trimmed";
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::provision
