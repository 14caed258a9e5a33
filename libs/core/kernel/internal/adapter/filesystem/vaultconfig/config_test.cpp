/*
 * Pins down the configuration's exact bytes and error texts, then its life on disk. Encoding and
 * nesting limits are tried on plain strings, while ReadConfig and Initialize run against temporary
 * trees, so file size, file type and a missing file are covered as well. The two layers differ in
 * strictness: DecodeConfig accepts a record without "id", and ReadConfig refuses it. The last test
 * covers the defaults of Options and how names are sorted into notes and files.
 */
#include "core/kernel/internal/adapter/filesystem/vaultconfig/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/deep_json.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "shared/note/ulid/ulid.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

namespace vault = domain::vault;
using base::testing::File;
using base::testing::Folder;
using base::testing::TempTree;

const base::Time kNow = base::Time::FromUnixMillis(1'700'000'000'000);

TEST(ConfigTest, EncodesKeysInOrderWithTwoBlanksAndALineFeed) {
  EXPECT_EQ(EncodeConfig({.Version = 1, .ID = "01HZX", .Ignore = {}}), "{\n  \"v\": 1,\n  \"id\": \"01HZX\"\n}\n");
  EXPECT_EQ(EncodeConfig({.Version = 1, .ID = "01HZX", .Ignore = {"a/", "<b>"}}),
            "{\n  \"v\": 1,\n  \"id\": \"01HZX\",\n  \"ignore\": [\n    \"a/\",\n    \"\\u003cb\\u003e\"\n  ]\n}\n");
}

TEST(ConfigTest, ReadFailures) {
  struct Case {
    std::string content;
    std::string want;
  };
  // The wording tells the stage that failed: "is unreadable" for bytes that do not decode, "holds"
  // for a record that decodes but whose ID is no ULID. A missing "id" lands in the second group as
  // the empty text, and so does an ID in lower case.
  const Case cases[] = {
      {"{",
       "vault configuration is unreadable: the file is not valid JSON: invalid JSON at offset 1: syntax error while "
       "parsing object key - unexpected end of input; expected string literal"},
      {R"({"v":1,"id":"01hzx0000000000000000000aa"})",
       "vault configuration holds \"01hzx0000000000000000000aa\": not a valid ULID"},
      {R"({"v":1})", "vault configuration holds \"\": not a valid ULID"},
      {R"({"v":1,"id":7})", "vault configuration is unreadable: \"id\" is not a text"},
  };
  for (const Case& c : cases) {
    TempTree tree({File(".quorl/config.json", c.content)});
    auto got = ReadConfig(tree.Path().string(), "");
    ASSERT_FALSE(got) << c.content;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // One byte over the limit: 1048576 + 1 blanks. Blanks alone are no valid JSON either, so the
  // expected text also shows that the size is judged before the content.
  TempTree huge({File(".quorl/config.json", std::string((1 << 20) + 1, ' '))});
  auto too_big = ReadConfig(huge.Path().string(), "");
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().Message(),
            huge.Path().string() + "/.quorl/config.json is more than 1048576 bytes, the most a configuration is read at");
  TempTree pipe({Folder(".quorl")});
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
  // ReadConfig has to fail rather than hang the test.
  ASSERT_EQ(::mkfifo(pipe.Path(".quorl/config.json").c_str(), 0644), 0);
  EXPECT_FALSE(ReadConfig(pipe.Path().string(), ""));

  // The cause must stay reachable through the wrapping text, so callers can test for
  // ErrInvalidULID. The absent "v" does not get in the way.
  TempTree bad({File(".quorl/config.json", R"({"id":"abc"})")});
  EXPECT_TRUE(base::Is(ReadConfig(bad.Path().string(), "").error(), vault::ErrInvalidULID()));
}

TEST(ConfigTest, MissingFileIsTheNoConfigurationErrorItself) {
  TempTree tree;
  auto got = ReadConfig(tree.Path().string(), "");
  ASSERT_FALSE(got);
  // Compares with the error itself: a wrapped ErrNoConfig would satisfy base::Is but not this
  // check.
  EXPECT_EQ(got.error(), vault::ErrNoConfig());
}

// A value nested past the reader's limit is refused where it opens, and one
// at the limit is read (an unknown key, passed over).
TEST(ConfigTest, DeepNestingIsInvalidJson) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    auto got = DecodeConfig(R"({"v":1,"extra":)" + c.Text() + "}");
    ASSERT_FALSE(got) << c.name;
    // The prefix is 15 bytes long and its "{" is level 1, so 255 nested values reach level 256 and
    // the next one is refused where it opens. With arrays, one byte a level, that is offset 15 +
    // 255 = 270; with objects, five bytes a level, 15 + 1275 = 1290.
    EXPECT_EQ(got.error().Message(), "the file is not valid JSON: invalid JSON at offset " +
                                         std::to_string(15 + 255 * (c.arrays ? 1 : 5)) +
                                         ": nests deeper than 256 levels")
        << c.name;
  }
  // 255 levels inside the outer object make exactly 256, the deepest nesting that is read.
  for (const bool arrays : {true, false}) {
    auto got = DecodeConfig(R"({"v":1,"extra":)" + base::testing::NestedJson(arrays, 255) + "}");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Version, 1);
  }
}

TEST(ConfigTest, AcceptsAnyVersionAndUnknownKeys) {
  TempTree tree({File(".quorl/config.json", R"({"v":7,"id":"01HZX0000000000000000000AA","extra":[1],"ignore":["x"]})")});
  auto got = ReadConfig(tree.Path().string(), ".quorl");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (Config{.Version = 7, .ID = "01HZX0000000000000000000AA", .Ignore = {"x"}}));
}

TEST(ConfigTest, InitializeCreatesOnceAndThenOnlyReads) {
  TempTree tree;
  auto first = Initialize(tree.Path().string(), "", kNow);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Version, 1);
  EXPECT_TRUE(shared::note::ulid::Valid(first->ID)) << first->ID;
  const std::string written = tree.Read(".quorl/config.json");
  EXPECT_EQ(written, EncodeConfig(*first));
  EXPECT_EQ(written.find("ignore"), std::string::npos);
  // The time stamp catches a second call that rewrites the file with identical bytes, which
  // comparing IDs alone would miss.
  const auto mtime = std::filesystem::last_write_time(tree.Path(".quorl/config.json"));

  auto second = Initialize(tree.Path().string(), "", kNow);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ID, first->ID);
  EXPECT_EQ(std::filesystem::last_write_time(tree.Path(".quorl/config.json")), mtime);
}

TEST(ConfigTest, InitializeNeverReplacesABrokenConfiguration) {
  TempTree tree({File(".quorl/config.json", "not json")});
  EXPECT_FALSE(Initialize(tree.Path().string(), "", kNow));
  EXPECT_EQ(tree.Read(".quorl/config.json"), "not json");
}

TEST(OptionsTest, DefaultsAndKinds) {
  const Options none;
  EXPECT_EQ(none.GetServiceDir(), ".quorl");
  EXPECT_EQ(none.GetMaxNoteBytes(), 16'777'216);
  // A negative limit counts as unset and gives the default, 16 * 1024 * 1024.
  EXPECT_EQ(Options{.MaxNoteBytes = -4}.GetMaxNoteBytes(), 16'777'216);
  EXPECT_EQ(none.GetDebounceDelay(), std::chrono::milliseconds(50));
  EXPECT_TRUE(none.IsService(".QUORL"));
  EXPECT_FALSE(none.IsService(".quorl2"));
  EXPECT_EQ(none.Kind("a.MD"), kNoteKind);
  EXPECT_EQ(none.Kind("dir/a.md"), kNoteKind);
  // A name that is only the extension has no stem and is a plain file, at the top or in a folder.
  // The extension itself is compared without regard to case, as "a.MD" shows.
  EXPECT_EQ(none.Kind(".md"), kFileKind);
  EXPECT_EQ(none.Kind("x/.md"), kFileKind);
  EXPECT_EQ(none.Kind("a.markdown"), kFileKind);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
