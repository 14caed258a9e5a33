/*
 * Checks the stored JSON form of open tabs and their round trip through a temporary index, and
 * feeds hand-written values straight to the decoder. The fixture wires a repository to the index's
 * read and write handles. Several tests compare the raw stored text as well as the decoded tabs,
 * so errors that cancel out between encoder and decoder still show. A trigger counts row updates,
 * which tells a write that changed a row from one that left it alone.
 */
#include "core/kernel/adapter/index/opentabs/opentabs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/deep_json.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::opentabs {
namespace {

using domain::window::OpenTabs;
using domain::window::Tab;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
const Vault kV1{VaultID("V1"), "one", "/v/one"};
const Vault kV2{VaultID("V2"), "two", "/v/two"};

class OpenTabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts the updates of stored values, to see which writes changed a row.
    index_.Exec("CREATE TABLE updates (n INTEGER NOT NULL)");
    index_.Exec("INSERT INTO updates VALUES (0)");
    // SQLite fires this for each updated row even when the new value equals the old one, so a
    // write that blindly set the same text would be counted. Inserts are not counted: the first
    // write for a vault leaves n at 0.
    index_.Exec("CREATE TRIGGER count_updates AFTER UPDATE ON app_state BEGIN UPDATE updates SET n = n + 1; END");
  }
  // Reads the row past the repository, so that the encoder's exact output can be compared.
  std::string Stored(const Vault& vault) {
    return index_.Text("SELECT value FROM app_state WHERE vault = ? AND key = 'editor.workspace'", {vault.ID.view()});
  }
  OpenTabs Read(const Vault& vault) {
    auto got = repo_.ReadOpenTabs(kCtx, vault);
    EXPECT_TRUE(got) << got.error().Message();
    // After a failure the test goes on with empty tabs, as EXPECT does not stop it.
    return got.value_or(OpenTabs{});
  }
  void Write(const Vault& vault, const OpenTabs& tabs) {
    auto done = repo_.WriteOpenTabs(kCtx, vault, tabs);
    // ASSERT needs a function returning void and ends only this helper, not the calling test.
    ASSERT_TRUE(done) << done.error().Message();
  }

  // Must stay declared before repo_, whose initializer takes its handles; members are built in
  // order of declaration.
  testing::TempIndex index_;
  Repository repo_{index_.read(), index_.write()};
};

TEST_F(OpenTabsTest, VaultWithoutStoredTabsReadsEmpty) {
  // A program-wide value under the same key belongs to no vault.
  index_.Exec("INSERT INTO app_state (vault, key, value) VALUES (NULL, 'editor.workspace', '{\"activeId\":\"x\"}')");
  EXPECT_EQ(Read(kV1), OpenTabs{});
}

TEST_F(OpenTabsTest, TabsReadBackEqualWithoutTheirPlace) {
  // The last text of each tab is its Place, cleared below for the expected value. The layout's
  // numbers would not survive a conversion: 2.50 would print as 2.5, and 12345678901234567890
  // exceeds a signed 64-bit integer and has no exact double.
  const OpenTabs written{{{"t1", "note", "a.md", "A", "{\"scroll\":3}", "left"},
                          {"t2", "pdf", "b/c.pdf", "Say \"hi\" <b> & é", "", "right"}},
                         "t2",
                         "{\"split\":[1,2.50,12345678901234567890]}"};
  Write(kV1, written);
  OpenTabs want = written;
  for (Tab& tab : want.Tabs) tab.Place.clear();
  EXPECT_EQ(Read(kV1), want);
  EXPECT_EQ(Read(kV2), OpenTabs{});
  EXPECT_EQ(Stored(kV1),
            "{\"tabs\":[{\"id\":\"t1\",\"kind\":\"note\",\"path\":\"a.md\",\"title\":\"A\",\"state\":\"{\\\"scroll\\\":3}\"},"
            "{\"id\":\"t2\",\"kind\":\"pdf\",\"path\":\"b/c.pdf\",\"title\":\"Say \\\"hi\\\" \\u003cb\\u003e \\u0026 é\","
            "\"state\":\"\"}],\"activeId\":\"t2\",\"layout\":{\"split\":[1,2.50,12345678901234567890]}}");
}

TEST_F(OpenTabsTest, StoredFormOfEdgeValues) {
  struct Case {
    std::string name;
    OpenTabs tabs;
    std::string stored;
    OpenTabs read;
  };
  const std::vector<Case> cases = {
      {"no tabs are an empty array", {}, "{\"tabs\":[],\"activeId\":\"\"}", {}},
      {"an active id naming no tab is dropped",
       {{{"t1", "note", "a.md", "A", "", ""}}, "t9", ""},
       "{\"tabs\":[{\"id\":\"t1\",\"kind\":\"note\",\"path\":\"a.md\",\"title\":\"A\",\"state\":\"\"}],\"activeId\":\"\"}",
       {{{"t1", "note", "a.md", "A", "", ""}}, "", ""}},
      {"a layout is compacted",
       {{}, "", " {\n  \"a\" : [ 1, \"x y\" ],\n  \"b\": null\n}\n"},
       "{\"tabs\":[],\"activeId\":\"\",\"layout\":{\"a\":[1,\"x y\"],\"b\":null}}",
       {{}, "", "{\"a\":[1,\"x y\"],\"b\":null}"}},
  };
  // The cases share one vault, so each write has to replace the row left by the case before.
  for (const Case& c : cases) {
    Write(kV1, c.tabs);
    EXPECT_EQ(Stored(kV1), c.stored) << c.name;
    EXPECT_EQ(Read(kV1), c.read) << c.name;
  }
}

TEST_F(OpenTabsTest, LayoutThatIsNotJsonWritesNothing) {
  // Gives the vault a row first, so a failing write that cleared or replaced it would be noticed.
  Write(kV1, {{{"t1", "note", "a.md", "A", "", ""}}, "t1", ""});
  const std::string before = Stored(kV1);
  auto done = repo_.WriteOpenTabs(kCtx, kV1, {{}, "", "{\"a\":"});
  ASSERT_FALSE(done);
  // The prefix shows that the write stopped at encoding, before the database.
  EXPECT_TRUE(done.error().Message().starts_with("encode editor workspace of V1: ")) << done.error().Message();
  EXPECT_EQ(Stored(kV1), before);
}

TEST_F(OpenTabsTest, UnchangedWorkspaceLeavesTheRowUntouched) {
  const OpenTabs tabs{{{"t1", "note", "a.md", "A", "", "left"}}, "t1", "{\"a\":1}"};
  Write(kV1, tabs);
  Write(kV1, tabs);
  // The same workspace with another place and other blanks in its layout.
  Write(kV1, {{{"t1", "note", "a.md", "A", "", "right"}}, "t1", "{ \"a\": 1 }"});
  // The first write inserts. The other two encode to the same text, since Place is dropped and the
  // layout's blanks are compacted away, so no update is counted.
  EXPECT_EQ(index_.Int("SELECT n FROM updates"), 0);
  Write(kV1, {{{"t1", "note", "a.md", "B", "", ""}}, "t1", "{\"a\":1}"});
  EXPECT_EQ(index_.Int("SELECT n FROM updates"), 1);
  EXPECT_EQ(Read(kV1).Tabs.at(0).Title, "B");
  // The changed title updated the existing row and did not add a second one.
  EXPECT_EQ(index_.Int("SELECT count(*) FROM app_state WHERE vault = 'V1'"), 1);
}

TEST_F(OpenTabsTest, LastWriteOfTwoWindowsStays) {
  Write(kV1, {{{"t1", "note", "a.md", "A", "", ""}}, "t1", ""});
  Write(kV1, {{{"t2", "note", "b.md", "B", "", ""}}, "t2", ""});
  // A write replaces the whole list and merges nothing, so "t1" is gone.
  EXPECT_EQ(Read(kV1), (OpenTabs{{{"t2", "note", "b.md", "B", "", ""}}, "t2", ""}));
}

TEST(DecodeWorkspaceTest, ReadsWhatItKnowsAndRefusesWrongShapes) {
  struct Case {
    std::string value;
    bool ok;
    OpenTabs want;
  };
  // The refused values fail at different depths: "[]" at the top, {"tabs":[1]} at an entry,
  // {"tabs":[{"id":1}]} at a member, and {"tabs":[} already in the parser. In the accepted ones, a
  // key spelled with an escape must still be recognised as "layout", and a brace inside a string
  // must not end the layout early.
  const std::vector<Case> cases = {
      {"{}", true, {}},
      {"null", true, {}},
      {"{\"tabs\":null,\"activeId\":null}", true, {}},
      {"{\"other\":[1],\"tabs\":[{\"id\":\"a\",\"extra\":true}],\"activeId\":\"a\"}", true,
       {{{"a", "", "", "", "", ""}}, "a", ""}},
      // The layout comes back exactly as stored, blanks and literals included.
      {"{\"layout\": [1.0, 2e3] ,\"tabs\":[]}", true, {{}, "", "[1.0, 2e3]"}},
      {"{\"layout\":null}", true, {{}, "", "null"}},
      {"{\"la\\u0079out\":{\"k\":\"}\"}}", true, {{}, "", "{\"k\":\"}\"}"}},
      {"{\"tabs\":{}}", false, {}},
      {"{\"tabs\":\"t1\"}", false, {}},
      {"{\"tabs\":[1]}", false, {}},
      {"{\"tabs\":[{\"id\":1}]}", false, {}},
      {"{\"activeId\":true}", false, {}},
      {"[]", false, {}},
      {"{\"tabs\":[}", false, {}},
  };
  for (const Case& c : cases) {
    auto got = DecodeWorkspace(c.value);
    ASSERT_EQ(got.has_value(), c.ok) << c.value;
    // For refused values want is only a filler and is not compared.
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.value;
    }
  }
}

TEST_F(OpenTabsTest, UndecodableStoredValueFailsTheRead) {
  // Inserted directly, because the encoder writes "tabs" as an array and could not produce this
  // value.
  index_.Exec("INSERT INTO app_state (vault, key, value) VALUES ('V1', 'editor.workspace', '{\"tabs\":\"t1\"}')");
  auto got = repo_.ReadOpenTabs(kCtx, kV1);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("decode editor workspace of V1: ")) << got.error().Message();
  // The next write replaces it.
  Write(kV1, {});
  EXPECT_EQ(Read(kV1), OpenTabs{});
}

TEST(OpenTabsFailureTest, PoolFailuresAreWrapped) {
  // Default-built handles make both calls fail at the database. Empty tabs encode without error,
  // so the second message starts with "write" and not "encode".
  Repository repo{platform::sqlite::DB(), platform::sqlite::DB()};
  EXPECT_TRUE(repo.ReadOpenTabs(kCtx, kV1).error().Message().starts_with("read editor workspace of V1: "));
  EXPECT_TRUE(repo.WriteOpenTabs(kCtx, kV1, {}).error().Message().starts_with("write editor workspace of V1: "));
}

TEST(DecodeWorkspaceTest, DeepNestingIsNotValidJson) {
  // Decodes without error by itself, so a failure below comes from the nested member added to it.
  const std::string base = R"({"tabs":[{"id":"a"}],"activeId":"a"})";
  for (const auto& c : base::testing::DeepJsonCases()) {
    auto got = DecodeWorkspace(base::testing::WithMember(base, c.Text()));
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Message().starts_with("the value is not valid JSON: invalid JSON at offset "))
        << got.error().Message();
    EXPECT_TRUE(got.error().Message().ends_with(": nests deeper than 256 levels")) << got.error().Message();
  }
  // A layout at the limit comes back as stored.
  const std::string layout = base::testing::NestedJson(false, 255);
  auto got = DecodeWorkspace(R"({"tabs":[],"layout":)" + layout + "}");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Layout, layout);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::opentabs
